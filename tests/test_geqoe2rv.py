"""geqoe2rv: GEqOE states -> Cartesian positions and velocities."""

import numpy as np
import pytest
import reference_geqoe2rv as ref
from support import (
    EARTH,
    NU_7000,
    OUT_OF_DOMAIN_EQ,
    SAMPLE_MODELS,
    assert_bitwise_equal,
    sample_geqoe_states,
    sample_model,
)

import orbfast


@pytest.mark.parametrize("model", SAMPLE_MODELS)
def test_matches_reference_bit_for_bit(model):
    params, eq = sample_model(model, 300, 2024, edges=True)
    rv, rpv = orbfast.geqoe2rv(eq, *params)
    ref_rv, ref_rpv = ref.geqoe2rv(eq, *params)
    assert np.isfinite(rv).all() and np.isfinite(rpv).all()
    assert_bitwise_equal(rv, ref_rv)
    assert_bitwise_equal(rpv, ref_rpv)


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
    eq = sample_geqoe_states(50, 3)
    eq[:, 1:3] = 0.0
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)
    assert (rv[:, 2] == 0.0).all()
    assert (rpv[:, 2] == 0.0).all()
    assert (rv[:, :2] != 0.0).all()


@pytest.mark.parametrize("model", ["earth", "earth_no_j2", "j2_dominant"])
def test_state_has_the_energy_and_momentum_the_elements_encode(model):
    """nu = (-2E)^(3/2)/mu with E including the J2 potential, and
    |r x v|^2 + 2 r^2 U = c^2 = mu a (1 - p1^2 - p2^2); with J2 = 0, |r x v| = c."""
    params, eq = sample_model(model, 200, 5, edges=True)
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
    params, eq = sample_model("earth_no_j2", 200, 9, edges=True)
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


# What the outputs of each out-of-domain row become.
OUT_OF_DOMAIN = {
    "p_outside_unit_disc": ("nan", "nan"),
    "negative_nu": ("finite", "nan"),
    "zero_nu": ("nonfinite", "nan"),
    "nan_nu": ("nan", "nan"),
    "nan_q1": ("nan", "nan"),
    "nan_p2": ("nan", "nan"),
    "nan_L": ("nan", "nan"),
    "infinite_L": ("nan", "nan"),
}

EXPECT = {
    "nan": lambda x: np.isnan(x).all(),
    "finite": lambda x: np.isfinite(x).all(),
    "nonfinite": lambda x: not np.isfinite(x).any(),
}


@pytest.mark.parametrize("case", OUT_OF_DOMAIN)
def test_out_of_domain_row_spoils_only_itself(case):
    row = OUT_OF_DOMAIN_EQ[case]
    pos_expect, vel_expect = OUT_OF_DOMAIN[case]
    good = sample_geqoe_states(20, 11)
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
