"""The two conversions and the two Jacobians against each other."""

import numpy as np
import pytest
from support import EARTH, geqoe, in_model_units, named_states, random_states

import orbfast

NAMES, NAMED = named_states()


def cartesian(eq, model=EARTH):
    return np.hstack(orbfast.geqoe2rv(eq, *model))


def relative_state_error(back, states):
    pos = np.linalg.norm(back[:, :3] - states[:, :3], axis=1) / np.linalg.norm(
        states[:, :3], axis=1
    )
    vel = np.linalg.norm(back[:, 3:] - states[:, 3:], axis=1) / np.linalg.norm(
        states[:, 3:], axis=1
    )
    return np.maximum(pos, vel)


@pytest.mark.parametrize("model", ["earth_km", "kepler", "earth_m"])
def test_named_orbits_round_trip(model):
    states, params = in_model_units(NAMED, model)
    err = relative_state_error(cartesian(geqoe(states, params), params), states)
    # Includes the eccentric Molniya-like orbit (|g| ~ 0.74): still about 2e-15 here.
    assert err.max() < 1e-13, dict(zip(NAMES, err))


def test_random_moderate_eccentricity_round_trip():
    states = random_states(1000, seed=3, e_max=0.5)
    err = relative_state_error(cartesian(geqoe(states)), states)
    assert err.max() < 1e-13


def test_jacobians_are_inverse_of_each_other():
    states = np.vstack([NAMED[:4], random_states(200, seed=5, e_max=0.5)])
    A = orbfast.get_pEqpY(states, *EARTH)
    B = orbfast.get_pYpEq(geqoe(states), *EARTH)
    for k in range(len(states)):
        # Compare in normalised units so columns of different size weigh alike.
        prod = A[k] @ B[k]
        scale = np.abs(A[k]).max(axis=1)[:, None] * np.abs(B[k]).max(axis=0)[None, :]
        assert np.max(np.abs(prod - np.eye(6)) / np.maximum(scale, 1.0)) < 1e-9
    np.testing.assert_allclose(
        np.einsum("kij,kjl->kil", B, A), np.broadcast_to(np.eye(6), A.shape), atol=1e-9
    )
