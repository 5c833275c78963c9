"""Cartesian -> GEqOE conversion (orbfast.rv2geqoe)."""

import math

import numpy as np
import pytest
from conftest import (
    EARTH,
    J2,
    MU,
    NAMED_ORBITS,
    RE,
    assert_bitwise_equal,
    kepler_to_cartesian,
    named_states,
    random_states,
)
from reference_rv2geqoe import rv2geqoe_ref

import orbfast

TWO_PI = 2.0 * math.pi


def convert(states, params=EARTH):
    """rv2geqoe as one (N, 6) array of rows."""
    return np.column_stack(orbfast.rv2geqoe(states, *params))


def near_equatorial_states():
    """Orbits at and around the q1 = q2 = 0 point, and close to (not at) retrograde."""
    incs = [0.0, 1e-12, 1e-8, 1e-4, math.pi - 1e-3, math.pi - 1e-7]
    return np.array(
        [
            kepler_to_cartesian(7200.0 + 3000.0 * k, e, i, 0.7 * k, 1.1, 0.4 * k)
            for k, i in enumerate(incs)
            for e in (0.0, 0.3)
        ]
    )


def coordinate_plane_states():
    """Positions with exactly zero components, where products of zeros carry signs."""
    positions = [
        (0.0, 7000.0, 1500.0),
        (0.0, -7000.0, -1500.0),
        (7000.0, 0.0, 1500.0),
        (-7000.0, 0.0, -1500.0),
        (0.0, 0.0, 7000.0),
        (0.0, 0.0, -7000.0),
        (7000.0, 0.0, 0.0),
        (0.0, -7000.0, 0.0),
    ]
    velocities = [
        (0.5, -1.0, 7.3),
        (-7.0, 0.0, 1.0),
        (-1.0, 7.2, 0.0),
        (0.0, 0.0, -7.4),
        (-7.2, -1.0, 0.0),
    ]
    out = []
    for r in positions:
        for v in velocities:
            h = np.cross(r, v)
            # Leave out rectilinear and retrograde equatorial states (degenerate).
            if h[0] == 0.0 and h[1] == 0.0 and h[2] <= 0.0:
                continue
            out.append(r + v)
    return np.array(out)


# State batches in km and km/s; shared with the Jacobian tests.
STATE_SETS = {
    "random": lambda: random_states(300),
    "eccentric": lambda: random_states(100, seed=2024, e_max=0.95),
    "named": lambda: named_states()[1],
    "near_equatorial": near_equatorial_states,
    "coordinate_planes": coordinate_plane_states,
}

# name -> (position scale, velocity scale, (J2, Re, mu)) applied to the km, km/s sets.
# "round_earth" is there because 1/Re*T and T/Re differ in their last bit for it
# (they coincide for the standard Earth constants), so grouping slips in the unit
# factors show up. "strong_j2" makes the J2 terms big enough that a one-ulp slip in
# them survives into the results instead of being absorbed by the Kepler terms.
MODELS = {
    "earth_km": (1.0, 1.0, EARTH),
    "kepler": (1.0, 1.0, (0.0, RE, MU)),
    "earth_m": (1e3, 1e3, (J2, RE * 1e3, MU * 1e9)),
    "normalised": (1.0 / RE, 1.0 / math.sqrt(MU / RE), (J2, 1.0, 1.0)),
    "round_earth": (1.0, 1.0, (1.0826e-3, 6371.0, 398600.0)),
    "strong_j2": (1.0, 1.0, (0.3, RE, MU)),
}


def in_model_units(states, model):
    ps, vs, params = MODELS[model]
    scaled = np.array(states, dtype=np.float64)
    scaled[:, :3] *= ps
    scaled[:, 3:] *= vs
    return scaled, params


# Array layouts that NumPy must turn into the same C-contiguous float64 values.
def _strided_rows(a):
    big = np.zeros((2 * a.shape[0], 6))
    big[::2] = a
    return big[::2]


def _strided_cols(a):
    big = np.zeros((a.shape[0], 12))
    big[:, ::2] = a
    return big[:, ::2]


LAYOUTS = {
    "int64": lambda a: a.astype(np.int64),
    "int32": lambda a: a.astype(np.int32),
    "nested_list": lambda a: a.tolist(),
    "fortran": np.asfortranarray,
    "strided_rows": _strided_rows,
    "strided_cols": _strided_cols,
}


def integer_valued_states():
    """Whole-metre, whole-mm/s states (with the metre model) so integer dtypes lose nothing."""
    return np.round(random_states(8, seed=7) * 1e3), (J2, RE * 1e3, MU * 1e9)


@pytest.mark.parametrize("model", MODELS)
@pytest.mark.parametrize("set_name", STATE_SETS)
def test_bitwise_matches_reference(set_name, model):
    states, params = in_model_units(STATE_SETS[set_name](), model)
    assert_bitwise_equal(convert(states, params), rv2geqoe_ref(states, *params))


@pytest.mark.parametrize(
    "y", [random_states(1)[0], np.zeros((0, 6)), random_states(4)], ids=["single", "empty", "batch"]
)
def test_result_is_six_column_arrays(y):
    out = orbfast.rv2geqoe(y, *EARTH)
    rows = np.reshape(y, (-1, 6))
    assert isinstance(out, tuple) and len(out) == 6
    for arr in out:
        assert arr.shape == (rows.shape[0],) and arr.dtype == np.float64
        assert arr.flags.c_contiguous and arr.flags.owndata
    assert_bitwise_equal(np.column_stack(out).reshape(-1, 6), rv2geqoe_ref(rows, *EARTH))


@pytest.mark.parametrize(
    "shape, message",
    [
        ((5,), "1-D input must have exactly 6 elements"),
        ((7,), "1-D input must have exactly 6 elements"),
        ((3, 5), "2-D input must have shape (N, 6)"),
        ((0, 5), "2-D input must have shape (N, 6)"),
        ((2, 3, 6), "Input must be 1-D (6,) or 2-D (N, 6)"),
        ((), "Input must be 1-D (6,) or 2-D (N, 6)"),
    ],
)
def test_shape_errors(shape, message):
    with pytest.raises(RuntimeError) as err:
        orbfast.rv2geqoe(np.zeros(shape), *EARTH)
    assert str(err.value) == message


@pytest.mark.parametrize("layout", LAYOUTS)
def test_input_layouts_convert_to_same_result(layout):
    states, params = integer_valued_states()
    assert_bitwise_equal(convert(LAYOUTS[layout](states), params), convert(states, params))


@pytest.mark.parametrize("name", NAMED_ORBITS)
def test_j2_zero_gives_classical_equinoctial_elements(name):
    a, e, i, raan, argp, f = NAMED_ORBITS[name]
    y = kepler_to_cartesian(a, e, i, raan, argp, f)
    nu, q1, q2, p1, p2, L = convert(y, (0.0, RE, MU))[0]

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
    _, q1, q2, p1, p2, L = convert(np.asarray(y, dtype=float))[0]
    assert q1 == 0.0 and q2 == 0.0
    assert np.isfinite([p1, p2, L]).all()


@pytest.mark.parametrize("j2", [0.0, J2])
def test_longitude_just_below_two_pi_is_not_wrapped(j2):
    # Circular orbit with classical mean longitude 2*pi - 0.1.
    raan = 0.3
    y = kepler_to_cartesian(7000.0, 0.0, 0.5, raan, 0.0, TWO_PI - 0.1 - raan)
    L = convert(y, (j2, RE, MU))[0, 5]
    assert L == pytest.approx(-0.1, abs=5e-3 if j2 else 1e-12)


def test_results_do_not_depend_on_units():
    states = random_states(40, seed=3)
    km = convert(states, EARTH)
    m = convert(states * 1e3, (J2, RE * 1e3, MU * 1e9))
    # nu is in rad/s either way; the other elements are dimensionless or angles.
    np.testing.assert_allclose(m, km, rtol=1e-13, atol=1e-15)


GOOD_A = kepler_to_cartesian(7000.0, 0.01, 0.9, 1.0, 2.0, 3.0)
GOOD_B = kepler_to_cartesian(26000.0, 0.6, 1.1, 4.0, 0.5, 0.2)

DEGENERATE_STATES = {
    "zero_radius": [0.0, 0.0, 0.0, 1.0, 2.0, 3.0],
    "unbound": [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0],
    "retrograde_equatorial": [7000.0, 0.0, 0.0, 0.0, -7.5, 0.0],
}

# Elements that must stay finite for each degenerate state (the others must not).
FINITE_ELEMENTS = {
    "zero_radius": [],
    "unbound": [1, 2, 3, 4],  # plane and Laplace vector do not need a bound energy
    "retrograde_equatorial": [0],  # nu does not use the equinoctial frame
}


@pytest.mark.parametrize("name", DEGENERATE_STATES)
def test_degenerate_row_stays_in_its_row(name):
    batch = np.array([GOOD_A, DEGENERATE_STATES[name], GOOD_B])
    out = convert(batch)  # must not raise

    expect_finite = np.zeros(6, dtype=bool)
    expect_finite[FINITE_ELEMENTS[name]] = True
    np.testing.assert_array_equal(np.isfinite(out[1]), expect_finite)
    assert_bitwise_equal(out[[0, 2]], convert(np.array([GOOD_A, GOOD_B])))
    assert_bitwise_equal(out, rv2geqoe_ref(batch, *EARTH))
