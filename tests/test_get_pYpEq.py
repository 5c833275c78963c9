"""get_pYpEq: analytic Jacobian of the GEqOE -> Cartesian map."""

import numpy as np
import pytest
import reference_pYpEq as ref
from support import (
    EARTH,
    OUT_OF_DOMAIN_EQ,
    SAMPLE_MODELS,
    assert_bitwise_equal,
    sample_geqoe_states,
    sample_model,
)

import orbfast


@pytest.mark.parametrize("model", SAMPLE_MODELS)
def test_matches_reference_bit_for_bit(model):
    params, eq = sample_model(model, 300, 77, edges=True)
    jac = orbfast.get_pYpEq(eq, *params)
    assert np.isfinite(jac).all()
    assert_bitwise_equal(jac, ref.get_pYpEq(eq, *params))


def test_out_of_domain_rows_spoil_only_their_own_blocks():
    good = sample_geqoe_states(20, 11)
    eq = np.vstack([good[:10], list(OUT_OF_DOMAIN_EQ.values()), good[10:]])
    bad = np.arange(10, 10 + len(OUT_OF_DOMAIN_EQ))
    jac = orbfast.get_pYpEq(eq, *EARTH)

    assert not np.isfinite(jac[bad]).all(axis=(1, 2)).any()
    # The bad rows may cost the batch extra sweeps, so only the last bits may move.
    np.testing.assert_allclose(
        np.delete(jac, bad, axis=0), orbfast.get_pYpEq(good, *EARTH), rtol=1e-12, atol=0
    )
    assert_bitwise_equal(jac, ref.get_pYpEq(eq, *EARTH))


@pytest.mark.parametrize("model", SAMPLE_MODELS)
def test_agrees_with_central_differences_of_geqoe2rv(model):
    params, eq = sample_model(model, 60, 31, g_max=0.5)
    jac = orbfast.get_pYpEq(eq, *params)
    for col in range(6):
        # Relative step for nu, absolute for the dimensionless elements and L.
        step = eq[:, 0] * 1e-6 if col == 0 else np.full(len(eq), 1e-6)
        plus, minus = eq.copy(), eq.copy()
        plus[:, col] += step
        minus[:, col] -= step
        fd = np.hstack(
            [
                a - b
                for a, b in zip(orbfast.geqoe2rv(plus, *params), orbfast.geqoe2rv(minus, *params))
            ]
        )
        fd /= (2.0 * step)[:, None]
        for rows in (slice(0, 3), slice(3, 6)):
            analytic = jac[:, rows, col]
            scale = np.linalg.norm(analytic, axis=1, keepdims=True)
            err = np.abs(fd[:, rows] - analytic) / scale
            assert err.max() < 1e-6, (col, rows, err.max())


def test_nu_column_of_position_rows_is_radial():
    """d(r)/d(nu) = -2/(3 nu) r: the orbit scales as a ~ nu^(-2/3) with shape fixed."""
    eq = sample_geqoe_states(100, 8)
    jac = orbfast.get_pYpEq(eq, *EARTH)
    rv, _ = orbfast.geqoe2rv(eq, *EARTH)
    expected = (-2.0 / (3.0 * eq[:, 0]))[:, None] * rv
    err = np.abs(jac[:, :3, 0] - expected) / np.linalg.norm(expected, axis=1, keepdims=True)
    assert err.max() < 1e-13
