"""The two conversions and the two Jacobians against each other."""

import numpy as np
import pytest
from conftest import EARTH, named_states, random_states

import orbfast

NAMES, NAMED = named_states()


def geqoe(states, model=EARTH):
    return np.column_stack(orbfast.rv2geqoe(states, *model))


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


@pytest.mark.parametrize(
    "model",
    [EARTH, (0.0,) + EARTH[1:], (EARTH[0], EARTH[1] * 1e3, EARTH[2] * 1e9)],
    ids=["earth_km", "kepler", "earth_m"],
)
def test_named_orbits_round_trip(model):
    states = NAMED.copy()
    if model[1] > 1e6:
        states = states * 1e3  # km -> m, km/s -> m/s
    err = relative_state_error(cartesian(geqoe(states, model), model), states)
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


def test_whole_turns_of_longitude_give_the_same_state():
    # geqoe2rv reduces L itself, so L and L + 2*pi agree wherever the shift is exact in
    # double (L on a coarse grid and L + 2*pi below 8 keep every bit).
    two_pi = 6.283185307179586
    eq = np.repeat(geqoe(NAMED[:4]), 3, axis=0)
    eq[:, 5] = np.tile([-4.5, -0.25, 1.5], 4) + np.round(eq[:, 5] * 2.0**20) / 2.0**30
    shifted = eq.copy()
    shifted[:, 5] += two_pi
    assert np.all(shifted[:, 5] - two_pi == eq[:, 5])
    np.testing.assert_array_equal(cartesian(shifted), cartesian(eq))
