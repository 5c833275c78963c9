"""Analytic Jacobian d(GEqOE)/d(Cartesian) (orbfast.get_pEqpY)."""

import math

import numpy as np
import pytest
from reference_pEqpY import pEqpY_ref
from support import (
    CARTESIAN_MODELS,
    CARTESIAN_SETS,
    DEGENERATE_STATES,
    EARTH,
    GOOD_A,
    GOOD_B,
    KEPLER,
    MU,
    assert_bitwise_equal,
    geqoe,
    in_model_units,
    named_states,
    random_states,
)

import orbfast


@pytest.mark.parametrize("model", CARTESIAN_MODELS)
@pytest.mark.parametrize("set_name", CARTESIAN_SETS)
def test_bitwise_matches_reference(set_name, model):
    states, params = in_model_units(CARTESIAN_SETS[set_name](), model)
    assert_bitwise_equal(orbfast.get_pEqpY(states, *params), pEqpY_ref(states, *params))


def central_differences(y, params, rel_step=1e-6):
    """d(rv2geqoe)/d(state) by central differences, steps relative to |r| and |v|."""
    steps = np.empty(6)
    steps[:3] = rel_step * np.linalg.norm(y[:3])
    steps[3:] = rel_step * np.linalg.norm(y[3:])
    probes = np.concatenate([y + np.diag(steps), y - np.diag(steps)])
    eq = geqoe(probes, params)
    diff = eq[:6] - eq[6:]
    # L is not wrapped, so a probe pair may straddle the atan2 branch cut.
    diff[:, 5] = np.remainder(diff[:, 5] + math.pi, 2 * math.pi) - math.pi
    return (diff / (2 * steps[:, None])).T


FD_STATES = {
    "named": named_states()[1],
    "random": random_states(25, seed=99),
    "moderately_eccentric": random_states(10, seed=5, e_max=0.7),
}


@pytest.mark.parametrize("params", [EARTH, KEPLER], ids=["earth", "j2_zero"])
@pytest.mark.parametrize("set_name", FD_STATES)
def test_matches_central_differences(set_name, params):
    states = FD_STATES[set_name]
    jacs = orbfast.get_pEqpY(states, *params)
    for k, (y, jac) in enumerate(zip(states, jacs)):
        fd = central_differences(y, params)
        # Position and velocity columns differ in units: scale each half-row separately.
        for cols in (slice(0, 3), slice(3, 6)):
            scale = np.abs(fd[:, cols]).max(axis=1, keepdims=True)
            err = np.abs(jac[:, cols] - fd[:, cols])
            assert (err <= 1e-6 * scale).all(), (k, cols, err / scale)


def test_j2_zero_nu_row_is_keplerian():
    states = np.concatenate([named_states()[1], random_states(20, seed=11)])
    jacs = orbfast.get_pEqpY(states, *KEPLER)
    for y, jac in zip(states, jacs):
        r_vec, v_vec = y[:3], y[3:]
        r = np.linalg.norm(r_vec)
        a = 1.0 / (2.0 / r - v_vec @ v_vec / MU)
        # nu = sqrt(mu) * (2/r - v^2/mu)^(3/2)
        np.testing.assert_allclose(
            jac[0, :3], -3.0 * math.sqrt(MU / a) * r_vec / r**3, rtol=1e-12, atol=0
        )
        np.testing.assert_allclose(jac[0, 3:], -3.0 * v_vec / math.sqrt(MU * a), rtol=1e-12, atol=0)


@pytest.mark.parametrize("params", [EARTH, KEPLER], ids=["earth", "j2_zero"])
def test_q_rows_are_parallel_to_angular_momentum(params):
    # Moving the state within the orbital plane cannot tilt the plane.
    states = np.concatenate([named_states()[1], random_states(20, seed=13)])
    jacs = orbfast.get_pEqpY(states, *params)
    for y, jac in zip(states, jacs):
        h = np.cross(y[:3], y[3:])
        h_hat = h / np.linalg.norm(h)
        u = y[:3] / np.linalg.norm(y[:3])
        in_plane = np.array([u, np.cross(h_hat, u)])
        for block in (jac[1:3, :3], jac[1:3, 3:]):
            norms = np.linalg.norm(block, axis=1)
            assert (np.abs(block @ in_plane.T) <= 1e-12 * norms[:, None]).all()
            np.testing.assert_allclose(np.abs(block @ h_hat), norms, rtol=1e-12)


# Element rows that must stay finite for each degenerate state (the others must not).
DEGENERATE_FINITE_ROWS = {
    "zero_radius": [],
    "unbound": [1, 2],  # the q rows need only the orbital plane
    "retrograde_equatorial": [0],  # nu does not use the equinoctial frame
}


@pytest.mark.parametrize("name", DEGENERATE_STATES)
def test_degenerate_block_stays_in_its_block(name):
    batch = np.array([GOOD_A, DEGENERATE_STATES[name], GOOD_B])
    jac = orbfast.get_pEqpY(batch, *EARTH)  # must not raise

    rows_finite = np.isfinite(jac[1]).all(axis=1)
    rows_nonfinite = (~np.isfinite(jac[1])).any(axis=1)
    finite_rows = DEGENERATE_FINITE_ROWS[name]
    assert rows_finite[finite_rows].all()
    assert np.delete(rows_nonfinite, finite_rows).all()
    assert np.isfinite(jac[[0, 2]]).all()
    assert_bitwise_equal(jac[[0, 2]], orbfast.get_pEqpY(np.array([GOOD_A, GOOD_B]), *EARTH))
    assert_bitwise_equal(jac, pEqpY_ref(batch, *EARTH))
