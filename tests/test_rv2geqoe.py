"""Cartesian -> GEqOE conversion (orbfast.rv2geqoe, called through support.geqoe)."""

import math

import numpy as np
import pytest
from reference_rv2geqoe import rv2geqoe_ref
from support import (
    CARTESIAN_MODELS,
    CARTESIAN_SETS,
    DEGENERATE_STATES,
    EARTH,
    EARTH_M,
    GOOD_A,
    GOOD_B,
    J2,
    KEPLER,
    MU,
    NAMED_ORBITS,
    RE,
    assert_bitwise_equal,
    geqoe,
    in_model_units,
    kepler_to_cartesian,
    random_states,
)

TWO_PI = 2.0 * math.pi


@pytest.mark.parametrize("model", CARTESIAN_MODELS)
@pytest.mark.parametrize("set_name", CARTESIAN_SETS)
def test_bitwise_matches_reference(set_name, model):
    states, params = in_model_units(CARTESIAN_SETS[set_name](), model)
    assert_bitwise_equal(geqoe(states, params), rv2geqoe_ref(states, *params))


@pytest.mark.parametrize("name", NAMED_ORBITS)
def test_j2_zero_gives_classical_equinoctial_elements(name):
    a, e, i, raan, argp, f = NAMED_ORBITS[name]
    y = kepler_to_cartesian(a, e, i, raan, argp, f)
    nu, q1, q2, p1, p2, L = geqoe(y, KEPLER)[0]

    r = np.linalg.norm(y[:3])
    a_osc = 1.0 / (2.0 / r - y[3:] @ y[3:] / MU)  # vis-viva
    assert nu == pytest.approx(math.sqrt(MU / a_osc**3), rel=1e-12)

    lon_peri = raan + argp
    assert p1 == pytest.approx(e * math.sin(lon_peri), abs=1e-12)
    assert p2 == pytest.approx(e * math.cos(lon_peri), abs=1e-12)
    assert q1 == pytest.approx(math.tan(i / 2) * math.sin(raan), abs=1e-12)
    assert q2 == pytest.approx(math.tan(i / 2) * math.cos(raan), abs=1e-12)

    E = 2.0 * math.atan(math.sqrt((1 - e) / (1 + e)) * math.tan(f / 2))
    mean_lon = E - e * math.sin(E) + lon_peri
    assert math.remainder(L - mean_lon, TWO_PI) == pytest.approx(0.0, abs=1e-10)


@pytest.mark.parametrize(
    "y",
    [
        [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0],
        [-3000.0, 5000.0, 0.0, -6.1, -3.2, 0.0],
        kepler_to_cartesian(9000.0, 0.4, 0.0, 0.0, 2.0, 1.0),
    ],
    ids=["circular_x", "general_xy", "eccentric"],
)
def test_prograde_equatorial_has_zero_q(y):
    _, q1, q2, p1, p2, L = geqoe(np.asarray(y, dtype=float))[0]
    assert q1 == 0.0 and q2 == 0.0
    assert np.isfinite([p1, p2, L]).all()


@pytest.mark.parametrize("j2", [0.0, J2])
def test_longitude_just_below_two_pi_is_not_wrapped(j2):
    # Circular orbit with classical mean longitude 2*pi - 0.1.
    raan = 0.3
    y = kepler_to_cartesian(7000.0, 0.0, 0.5, raan, 0.0, TWO_PI - 0.1 - raan)
    L = geqoe(y, (j2, RE, MU))[0, 5]
    assert L == pytest.approx(-0.1, abs=5e-3 if j2 else 1e-12)


def test_results_do_not_depend_on_units():
    states = random_states(40, seed=3)
    km = geqoe(states, EARTH)
    m = geqoe(states * 1e3, EARTH_M)
    # nu is in rad/s either way; the other elements are dimensionless or angles.
    np.testing.assert_allclose(m, km, rtol=1e-13, atol=1e-15)


# Elements that must stay finite for each degenerate state (the others must not).
FINITE_ELEMENTS = {
    "zero_radius": [],
    "unbound": [1, 2, 3, 4],  # plane and Laplace vector do not need a bound energy
    "retrograde_equatorial": [0],  # nu does not use the equinoctial frame
}


@pytest.mark.parametrize("name", DEGENERATE_STATES)
def test_degenerate_row_stays_in_its_row(name):
    batch = np.array([GOOD_A, DEGENERATE_STATES[name], GOOD_B])
    out = geqoe(batch)  # must not raise

    expect_finite = np.zeros(6, dtype=bool)
    expect_finite[FINITE_ELEMENTS[name]] = True
    np.testing.assert_array_equal(np.isfinite(out[1]), expect_finite)
    assert_bitwise_equal(out[[0, 2]], geqoe(np.array([GOOD_A, GOOD_B])))
    assert_bitwise_equal(out, rv2geqoe_ref(batch, *EARTH))
