"""get_pYpEq: analytic Jacobian of the GEqOE -> Cartesian map."""

import math

import numpy as np
import pytest
import reference_geqoe2rv as ref_conv
import reference_pYpEq as ref
from conftest import EARTH, MU, assert_bitwise_equal

import orbfast

NU_7000 = math.sqrt(MU / 7000.0**3)
TWO_PI = 6.283185307179586

MODELS = ref_conv.SAMPLE_MODELS

# Rows the sampler will not produce: circular, equatorial, circular-equatorial, and a
# steep retrograde one whose longitude reduces to exactly 2*pi.
EDGE_ROWS = [
    [NU_7000, 0.3, -0.2, 0.0, 0.0, 2.0],
    [NU_7000, 0.0, 0.0, 0.3, -0.4, 5.0],
    [NU_7000, 0.0, 0.0, 0.0, 0.0, -0.0],
    [NU_7000, 40.0, -25.0, 0.5, 0.2, -1e-17],
]
# |g| > 1 (the solve still converges), nu < 0, nu = 0, NaN, infinite L.
OUT_OF_DOMAIN_ROWS = [
    [NU_7000, 0.1, 0.2, 0.8, 0.7, 1.0],
    [-NU_7000, 0.1, 0.2, 0.3, 0.1, 1.0],
    [0.0, 0.1, 0.2, 0.3, 0.1, 1.0],
    [NU_7000, math.nan, 0.2, 0.3, 0.1, 1.0],
    [NU_7000, 0.1, 0.2, 0.3, 0.1, math.inf],
]


def sample(model, n, seed, **kw):
    params, sampler_args = MODELS[model]
    return params, ref_conv.sample_geqoe_states(n, seed, **{**sampler_args, **kw})


@pytest.mark.parametrize("model", MODELS)
def test_matches_reference_bit_for_bit(model):
    params, eq = sample(model, 300, 77)
    if params[1] > 1000.0 and params[0] < 0.01:  # the Earth models in km
        eq = np.vstack([eq, EDGE_ROWS])
    jac = orbfast.get_pYpEq(eq, *params)
    assert np.isfinite(jac).all()
    assert_bitwise_equal(jac, ref.get_pYpEq(eq, *params))


def test_out_of_domain_rows_spoil_only_their_own_blocks():
    good = ref_conv.sample_geqoe_states(20, 11)
    eq = np.vstack([good[:10], OUT_OF_DOMAIN_ROWS, good[10:]])
    bad = np.arange(10, 10 + len(OUT_OF_DOMAIN_ROWS))
    jac = orbfast.get_pYpEq(eq, *EARTH)

    assert not np.isfinite(jac[bad]).all(axis=(1, 2)).any()
    # The bad rows may cost the batch extra sweeps, so only the last bits may move.
    np.testing.assert_allclose(
        np.delete(jac, bad, axis=0), orbfast.get_pYpEq(good, *EARTH), rtol=1e-12, atol=0
    )
    assert_bitwise_equal(jac, ref.get_pYpEq(eq, *EARTH))


@pytest.mark.parametrize("shape, blocks", [((6,), 1), ((0, 6), 0), ((3, 6), 3)])
def test_result_shapes(shape, blocks):
    eq = np.resize(np.array([NU_7000, 0.1, 0.2, 0.1, 0.05, 1.0]), shape)
    jac = orbfast.get_pYpEq(eq, *EARTH)
    assert jac.shape == (blocks, 6, 6)
    assert jac.dtype == np.float64


@pytest.mark.parametrize(
    "shape, message",
    [
        ((5,), "get_pYpEq: 1-D input must have 6 elements"),
        ((2, 5), "get_pYpEq: 2-D input must be (N, 6)"),
        ((6, 6, 1), "get_pYpEq: input must be 1-D or 2-D"),
    ],
)
def test_shape_errors(shape, message):
    with pytest.raises(RuntimeError) as err:
        orbfast.get_pYpEq(np.ones(shape), *EARTH)
    assert str(err.value) == message


@pytest.mark.parametrize("model", MODELS)
def test_agrees_with_central_differences_of_geqoe2rv(model):
    params, eq = sample(model, 60, 31, g_max=0.5)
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
    eq = ref_conv.sample_geqoe_states(100, 8)
    jac = orbfast.get_pYpEq(eq, *EARTH)
    rv, _ = orbfast.geqoe2rv(eq, *EARTH)
    expected = (-2.0 / (3.0 * eq[:, 0]))[:, None] * rv
    err = np.abs(jac[:, :3, 0] - expected) / np.linalg.norm(expected, axis=1, keepdims=True)
    assert err.max() < 1e-13


def test_longitude_shifted_by_exact_two_pi_gives_same_matrix():
    # On a grid of 2**-49 inside (-2*pi, 8 - 2*pi), L + 2*pi is exact in double, so both
    # reduce to the same longitude. (A rounded sum would reduce to a neighbouring one.)
    rng = np.random.default_rng(4)
    eq = ref_conv.sample_geqoe_states(40, 12)
    eq[:, 5] = np.round(rng.uniform(-6.0, 1.7, len(eq)) * 2.0**49) / 2.0**49
    shifted = eq.copy()
    shifted[:, 5] = eq[:, 5] + TWO_PI
    assert ((shifted[:, 5] - TWO_PI) == eq[:, 5]).all()
    assert_bitwise_equal(orbfast.get_pYpEq(shifted, *EARTH), orbfast.get_pYpEq(eq, *EARTH))


def test_kepler_failure_fails_the_whole_call():
    stuck = [NU_7000, 0.1, 0.2, 1.5, 0.0, 1.0]  # no convergence in 1000 sweeps
    eq = np.vstack([ref_conv.sample_geqoe_states(4, 1), stuck])
    with pytest.raises(RuntimeError) as err:
        orbfast.get_pYpEq(eq, *EARTH)
    assert str(err.value) == (
        "Newton-Raphson solver failed to converge within 1000 iterations in solve_kep_gen."
    )
