"""geqoe2rv: GEqOE states -> Cartesian positions and velocities."""

import math

import numpy as np
import pytest
import reference_geqoe2rv as ref
from conftest import EARTH, MU, assert_bitwise_equal

import orbfast

NU_7000 = math.sqrt(MU / 7000.0**3)  # mean motion of a 7000 km generalised orbit
NOT_CONVERGED = "Newton-Raphson solver failed to converge within 1000 iterations in solve_kep_gen."

MODELS = ref.SAMPLE_MODELS

# Rows the sampler will not produce: circular, equatorial, circular-equatorial,
# near-polar retrograde, L = -0.0, a tiny negative L (reduces to exactly 2*pi) and a
# large one.
EDGE_ROWS = [
    [NU_7000, 0.3, -0.2, 0.0, 0.0, 2.0],
    [NU_7000, 0.0, 0.0, 0.3, -0.4, 5.0],
    [NU_7000, 0.0, 0.0, 0.0, 0.0, -0.0],
    [NU_7000, 40.0, -25.0, 0.5, 0.2, 3.0],
    [NU_7000, 0.1, 0.2, 0.2, 0.1, -1e-17],
    [NU_7000, -0.7, 0.4, -0.55, 0.25, 1e6],
]


def model_states(name, n=300, seed=2024):
    """Sampled states of a model; the Earth models in km also get EDGE_ROWS."""
    params, sampler_args = MODELS[name]
    eq = ref.sample_geqoe_states(n, seed, **sampler_args)
    if params[1] > 1000.0 and params[0] < 0.01:  # the Earth models in km
        eq = np.vstack([eq, EDGE_ROWS])
    return params, eq


@pytest.mark.parametrize("model", MODELS)
def test_matches_reference_bit_for_bit(model):
    params, eq = model_states(model)
    rv, rpv = orbfast.geqoe2rv(eq, *params)
    ref_rv, ref_rpv = ref.geqoe2rv(eq, *params)
    assert np.isfinite(rv).all() and np.isfinite(rpv).all()
    assert_bitwise_equal(rv, ref_rv)
    assert_bitwise_equal(rpv, ref_rpv)


@pytest.mark.parametrize("shape, out_rows", [((6,), 1), ((0, 6), 0), ((4, 6), 4)])
def test_result_shapes(shape, out_rows):
    eq = np.resize(np.array([NU_7000, 0.1, 0.2, 0.1, 0.05, 1.0]), shape)
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)
    assert rv.shape == rpv.shape == (out_rows, 3)
    assert rv.dtype == rpv.dtype == np.float64


@pytest.mark.parametrize(
    "shape, message",
    [
        ((5,), "1-D input must have exactly 6 elements"),
        ((7,), "1-D input must have exactly 6 elements"),
        ((3, 5), "2-D input must have shape (N, 6)"),
        ((2, 3, 6), "Input must be 1-D (6,) or 2-D (N, 6)"),
    ],
)
def test_shape_errors(shape, message):
    with pytest.raises(RuntimeError) as err:
        orbfast.geqoe2rv(np.ones(shape), *EARTH)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "L, reduced",
    [
        (7.0, 0.7168146928204138),  # the exact remainder, not 7 - 2*pi rounded
        (-1.0, -1.0 + 6.283185307179586),
        (1e6, math.fmod(1e6, 6.283185307179586)),
        (-20.0, math.fmod(-20.0, 6.283185307179586) + 6.283185307179586),
    ],
)
def test_longitude_is_reduced_before_solving(L, reduced):
    base = np.array(
        [
            [NU_7000, 0.2, -0.1, 0.3, 0.4, 0.0],
            [NU_7000 * 0.5, -1.5, 0.3, -0.5, 0.1, 0.0],
        ]
    )
    a, b = base.copy(), base.copy()
    a[:, 5] = L
    b[:, 5] = reduced
    for x, y in zip(orbfast.geqoe2rv(a, *EARTH), orbfast.geqoe2rv(b, *EARTH)):
        assert_bitwise_equal(x, y)


@pytest.mark.parametrize("q1, q2", [(0.0, 0.0), (0.3, -0.2), (-4.0, 7.0)])
def test_circular_orbit_lies_on_circle_of_radius_a(q1, q2):
    L = np.linspace(-7.0, 13.0, 41)
    eq = np.column_stack(
        [np.full_like(L, NU_7000), np.full_like(L, q1), np.full_like(L, q2), 0 * L, 0 * L, L]
    )
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)
    np.testing.assert_allclose(np.linalg.norm(rv, axis=1), 7000.0, rtol=1e-14)
    # Both vectors lie in the orbital plane, whose normal the q's encode.
    D = 1.0 + q1 * q1 + q2 * q2
    normal = np.array([2.0 * q1, -2.0 * q2, 1.0 - q1 * q1 - q2 * q2]) / D
    assert np.abs(rv @ normal).max() < 1e-12 * 7000.0
    assert np.abs(rpv @ normal).max() < 1e-12 * np.linalg.norm(rpv, axis=1).max()


def test_equatorial_orbit_has_no_out_of_plane_motion():
    eq = ref.sample_geqoe_states(50, 3)
    eq[:, 1:3] = 0.0
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)
    assert (rv[:, 2] == 0.0).all()
    assert (rpv[:, 2] == 0.0).all()
    assert (rv[:, :2] != 0.0).all()


@pytest.mark.parametrize("model", ["earth", "earth_no_j2", "j2_dominant"])
def test_state_has_the_energy_and_momentum_the_elements_encode(model):
    """nu = (-2E)^(3/2)/mu with E including the J2 potential, and
    |r x v|^2 + 2 r^2 U = c^2 = mu a (1 - p1^2 - p2^2); with J2 = 0, |r x v| = c."""
    params, eq = model_states(model, n=200, seed=5)
    J2, Re, mu = params
    rv, rpv = orbfast.geqoe2rv(eq, *params)
    r = np.linalg.norm(rv, axis=1)
    U = -(J2 * mu * Re * Re / (2.0 * r**3)) * (1.0 - 3.0 * (rv[:, 2] / r) ** 2)
    energy = 0.5 * np.sum(rpv * rpv, axis=1) - mu / r + U
    nu = eq[:, 0]
    np.testing.assert_allclose(energy, -0.5 * (mu * nu) ** (2.0 / 3.0), rtol=1e-12)
    a = (mu / (nu * nu)) ** (1.0 / 3.0)
    c2 = mu * a * (1.0 - eq[:, 3] ** 2 - eq[:, 4] ** 2)
    h2 = np.sum(np.cross(rv, rpv) ** 2, axis=1)
    np.testing.assert_allclose(h2 + 2.0 * r * r * U, c2, rtol=1e-12)


def test_keplerian_laplace_vector_components_are_p1_p2():
    """Without J2 the generalised Laplace vector is the eccentricity vector; p2 is its
    component along e_X and p1 along e_Y."""
    params, eq = model_states("earth_no_j2", n=200, seed=9)
    rv, rpv = orbfast.geqoe2rv(eq, *params)
    mu = params[2]
    r = np.linalg.norm(rv, axis=1)[:, None]
    ecc = np.cross(rpv, np.cross(rv, rpv)) / mu - rv / r
    q1, q2 = eq[:, 1], eq[:, 2]
    D = 1.0 + q1 * q1 + q2 * q2
    eX = np.column_stack([1.0 - q1 * q1 + q2 * q2, 2.0 * q1 * q2, -2.0 * q1]) / D[:, None]
    eY = np.column_stack([2.0 * q1 * q2, 1.0 + q1 * q1 - q2 * q2, 2.0 * q2]) / D[:, None]
    np.testing.assert_allclose(np.sum(ecc * eY, axis=1), eq[:, 3], atol=1e-12)
    np.testing.assert_allclose(np.sum(ecc * eX, axis=1), eq[:, 4], atol=1e-12)


# Out-of-domain rows: what their own outputs become. The solve converges for each.
OUT_OF_DOMAIN = {
    "p_outside_unit_disc": ([NU_7000, 0.1, 0.2, 0.8, 0.7, 1.0], "nan", "nan"),
    "negative_nu": ([-NU_7000, 0.1, 0.2, 0.3, 0.1, 1.0], "finite", "nan"),
    "zero_nu": ([0.0, 0.1, 0.2, 0.3, 0.1, 1.0], "nonfinite", "nan"),
    "nan_nu": ([math.nan, 0.1, 0.2, 0.3, 0.1, 1.0], "nan", "nan"),
    "nan_q1": ([NU_7000, math.nan, 0.2, 0.3, 0.1, 1.0], "nan", "nan"),
    "nan_p2": ([NU_7000, 0.1, 0.2, 0.3, math.nan, 1.0], "nan", "nan"),
    "nan_L": ([NU_7000, 0.1, 0.2, 0.3, 0.1, math.nan], "nan", "nan"),
    "infinite_L": ([NU_7000, 0.1, 0.2, 0.3, 0.1, math.inf], "nan", "nan"),
}

EXPECT = {
    "nan": lambda x: np.isnan(x).all(),
    "finite": lambda x: np.isfinite(x).all(),
    "nonfinite": lambda x: not np.isfinite(x).any(),
}


@pytest.mark.parametrize("case", OUT_OF_DOMAIN)
def test_out_of_domain_row_spoils_only_itself(case):
    row, pos_expect, vel_expect = OUT_OF_DOMAIN[case]
    good = ref.sample_geqoe_states(20, 11)
    eq = np.vstack([good[:10], row, good[10:]])
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)

    assert EXPECT[pos_expect](rv[10]) and EXPECT[vel_expect](rpv[10])
    others = np.r_[0:10, 11:21]
    clean_rv, clean_rpv = orbfast.geqoe2rv(good, *EARTH)
    # The bad row may cost the batch extra sweeps, so only the last bits may move.
    np.testing.assert_allclose(rv[others], clean_rv, rtol=1e-13)
    np.testing.assert_allclose(rpv[others], clean_rpv, rtol=1e-13)
    ref_rv, ref_rpv = ref.geqoe2rv(eq, *EARTH)
    assert_bitwise_equal(rv, ref_rv)
    assert_bitwise_equal(rpv, ref_rpv)


def test_kepler_failure_fails_the_whole_call():
    stuck = [NU_7000, 0.1, 0.2, 1.5, 0.0, 1.0]  # no convergence in 1000 sweeps
    with pytest.raises(RuntimeError, match="failed to converge"):
        orbfast.solve_kep_gen([1.0], [1.5], [0.0])
    eq = np.vstack([ref.sample_geqoe_states(5, 1), stuck, ref.sample_geqoe_states(5, 2)])
    with pytest.raises(RuntimeError) as err:
        orbfast.geqoe2rv(eq, *EARTH)
    assert str(err.value) == NOT_CONVERGED
    with pytest.raises(ref.KeplerNotConverged):
        ref.geqoe2rv(eq, *EARTH)
