"""First-order J2 rates of a GEqOE state and their Jacobian, seen through the public
prepare/evaluate pair.

What the record holds is visible from Python only through `evaluate_taylor_cpp`:
  * the coefficient table (6, 1) is (0.0, q1', q2', p1', p2', L') in normalised time;
  * at dt = 0 the state row is (nu_bar/T, q1, q2, p1, p2, lambda);
  * at dt = T (tau = T/T == 1.0 exactly) the off-diagonal transition entry [i][j],
    j not in (0, i), is the rate Jacobian entry itself, and the nu column is (R*1.0)*T;
  * at dt = T*2**40 (tau == 2**40 exactly) the diagonal entry is R*2**40 + 1.0, which
    keeps every bit of R that matters.
"""

import math

import numpy as np
import pytest
import reference_first_order_terms as ref
from support import EARTH, J2, MU, RE, assert_bitwise_equal

import orbfast

TWO_PI = 6.283185307179586
# rate_jacobian column of each state element (nu, q1, q2, p1, p2, L).
RATE_COLUMN = (0, 2, 3, 4, 5, 1)
BIG_TAU = 2.0**40

# Canonical units (Re = mu = 1) make T exactly 1.0, so even the nu column of the
# transition matrix is the rate Jacobian entry itself.
UNITS = {"km_s": EARTH, "canonical": (J2, 1.0, 1.0)}


def geqoe_state(a, e, inc, raan, lon_peri, L, Re=RE, mu=MU):
    """A GEqOE state from a (generalised) semi-major axis, Laplace vector and plane."""
    a = a / RE * Re
    nu = math.sqrt(mu / (a * a * a))
    t = math.tan(inc / 2.0)
    return np.array(
        [
            nu,
            t * math.sin(raan),
            t * math.cos(raan),
            e * math.sin(lon_peri),
            e * math.cos(lon_peri),
            L,
        ]
    )


def varied_states(n, seed, Re=RE, mu=MU):
    """n GEqOE states from LEO to beyond GEO, any inclination, |p| up to 0.6, any L."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(n):
        a = rng.uniform(6700.0, 45000.0)
        e = min(rng.uniform(0.0, 0.6), 1.0 - 6500.0 / a)
        out.append(
            geqoe_state(
                a,
                e,
                rng.uniform(0.0, 0.97 * math.pi),
                rng.uniform(0.0, 2 * math.pi),
                rng.uniform(0.0, 2 * math.pi),
                rng.uniform(-30.0, 30.0),
                Re,
                mu,
            )
        )
    return out


# Hand-picked states whose special values the random set would never hit.
EDGE_STATES = {
    "equatorial": (7000.0, 0.05, 0.0, 0.0, 1.0, 2.0),
    "circular": (7000.0, 0.0, 0.9, 0.4, 0.0, 2.0),
    "circular_equatorial": (42164.0, 0.0, 0.0, 0.0, 0.0, 4.0),
    "polar": (7078.0, 0.001, math.pi / 2, 2.0, 1.0, 5.5),
    "retrograde": (7500.0, 0.02, 3.0, 1.0, 4.0, 0.3),
    "molniya": (26600.0, 0.74, 1.107, 5.0, 0.0, 0.7),
    "high_e_perigee": (20000.0, 0.6, 0.5, 1.0, 2.0, 2.0),
    "high_e_apogee": (20000.0, 0.6, 0.5, 1.0, 2.0, 2.0 + math.pi),
    "L_negative": (8000.0, 0.1, 0.7, 3.0, 1.0, -1.0),
    "L_tiny_negative": (8000.0, 0.1, 0.7, 3.0, 1.0, -1e-17),
    "L_two_pi": (8000.0, 0.1, 0.7, 3.0, 1.0, TWO_PI),
    "L_large": (8000.0, 0.1, 0.7, 3.0, 1.0, 1000.0),
}


def edge_states(Re=RE, mu=MU):
    return [geqoe_state(*v, Re=Re, mu=mu) for v in EDGE_STATES.values()]


def propagate(y, dt, model=EARTH):
    handle = orbfast.prepare_taylor_coefficients_cpp(np.asarray(y, dtype=float), *model)
    return orbfast.evaluate_taylor_cpp(handle, np.asarray(dt, dtype=float))


def public_rates(y, model=EARTH):
    return propagate(y, [0.0], model)[2][1:, 0]


def public_rate_jacobian(y, model=EARTH):
    """The 5x6 rate Jacobian (rate_jacobian column order) read back from the
    transition matrices; exact off the diagonal, to ~1e-22 on it, nu column to 1 ulp."""
    T = ref.time_unit(model[1], model[2])
    _, stm, _ = propagate(y, [T, T * BIG_TAU], model)
    R = np.empty((5, 6))
    for i in range(1, 6):
        for j in range(6):
            if j == 0:
                R[i - 1, RATE_COLUMN[j]] = stm[i, 0, 0] / T
            elif j == i:
                R[i - 1, RATE_COLUMN[j]] = (stm[i, i, 1] - 1.0) / BIG_TAU
            else:
                R[i - 1, RATE_COLUMN[j]] = stm[i, j, 0]
    return R


# ---------------------------------------------------------------------------------------
# Bit-for-bit agreement with the independent transcription.


@pytest.mark.parametrize("units", list(UNITS))
def test_bitwise_against_reference(units):
    model = UNITS[units]
    J2_, Re, mu = model
    T = ref.time_unit(Re, mu)
    states = edge_states(Re, mu) + varied_states(300, seed=20240611, Re=Re, mu=mu)

    got = {"coeff": [], "y_norm": [], "off": [], "nu_col": [], "diag": []}
    want = {k: [] for k in got}
    nu_entries = []
    for y in states:
        st0, _, coeff = propagate(y, [0.0], model)
        _, stm, _ = propagate(y, [T, T * BIG_TAU], model)
        yn, rates, R = ref.first_order_terms(y, J2_, Re, mu)

        got["coeff"].append(coeff[:, 0])
        want["coeff"].append([0.0] + rates)
        got["y_norm"].append(st0[0])
        want["y_norm"].append([yn[0] / T] + [r * 0.0 + v for r, v in zip(rates, yn[1:])])
        for i in range(1, 6):
            Ri = R[i - 1]
            tau = T / T
            got["nu_col"].append(stm[i, 0, 0])
            nu_entries.append(Ri[0])
            want["nu_col"].append((Ri[0] * tau) * T)
            got["diag"].append(stm[i, i, 1])
            want["diag"].append(Ri[RATE_COLUMN[i]] * ((T * BIG_TAU) / T) + 1.0)
            for j in range(1, 6):
                if j != i:
                    got["off"].append(stm[i, j, 0])
                    want["off"].append(Ri[RATE_COLUMN[j]])

    for key in got:
        assert_bitwise_equal(np.array(got[key]), np.array(want[key]))
    if units == "canonical":
        # T == 1: the nu column is the rate Jacobian entry with no rounding at all.
        assert_bitwise_equal(np.array(got["nu_col"]), np.array(nu_entries))


# ---------------------------------------------------------------------------------------
# The Jacobian is the derivative of the rates.

FD_STATES = {
    k: EDGE_STATES[k]
    for k in ("equatorial", "polar", "retrograde", "high_e_perigee", "high_e_apogee", "L_negative")
}
FD_STATES.update(
    {
        "leo": (6778.0, 0.001, 0.9006, 0.3, 0.8, 1.0),
        "meo": (26560.0, 0.01, 0.96, 4.0, 4.2, 2.5),
        "geo_like": (42164.0, 0.0002, 0.001, 1.0, 3.0, 3.0),
        "p_near_zero": (7200.0, 1e-7, 0.6, 0.2, 1.0, 4.0),
    }
)
# Steps: relative for nu, absolute for the others (q and p may be zero). The rates carry
# ~1e-11 relative rounding noise (h - c cancels), so the steps are moderate and the
# central differences are extrapolated twice (error O(h^6)).
NU_STEP = 0.05
ELEMENT_STEP = 0.007
FD_TOL = 5e-9


def richardson_column(y, j):
    y = np.asarray(y, dtype=float)
    h = y[0] * NU_STEP if j == 0 else ELEMENT_STEP

    def central(step):
        yp, ym = y.copy(), y.copy()
        yp[j] += step
        ym[j] -= step
        return (public_rates(yp) - public_rates(ym)) / (2.0 * step)

    d1, d2, d4 = central(h), central(h / 2), central(h / 4)
    r1, r2 = (4 * d2 - d1) / 3, (4 * d4 - d2) / 3
    return (16 * r2 - r1) / 15


@pytest.mark.parametrize(
    "state",
    list(FD_STATES.values()) + varied_states(12, seed=7),
    ids=list(FD_STATES) + [f"random{k}" for k in range(12)],
)
def test_rate_jacobian_matches_finite_differences(state):
    y = geqoe_state(*state) if isinstance(state, tuple) else state
    R = public_rate_jacobian(y)
    T = ref.time_unit(RE, MU)
    fd = np.empty((5, 6))
    for j in range(6):
        col = richardson_column(y, j)
        # d/d(nu_bar) = d/d(nu) / T
        fd[:, RATE_COLUMN[j]] = col / T if j == 0 else col
    scale = np.abs(R).max(axis=1, keepdims=True)
    err = np.abs(fd - R) / scale
    assert err.max() < FD_TOL, err


# ---------------------------------------------------------------------------------------
# Edge states.


def test_equatorial_orbit_keeps_its_plane():
    y = geqoe_state(*EDGE_STATES["equatorial"])
    rates = public_rates(y)
    assert rates[0] == 0.0 and rates[1] == 0.0
    # The radial J2 term still moves the Laplace vector and the longitude.
    assert rates[2] != 0.0 and rates[3] != 0.0
    assert rates[4] > y[0] * ref.time_unit(RE, MU)  # J2 speeds up the mean longitude


def test_circular_orbit_solves_kepler_trivially():
    # p1 = p2 = 0: beta = 1, K = lambda; everything stays finite.
    y = geqoe_state(*EDGE_STATES["circular"])
    assert y[3] == 0.0 and y[4] == 0.0
    assert np.all(np.isfinite(public_rates(y)))
    assert np.all(np.isfinite(public_rate_jacobian(y)))


@pytest.mark.parametrize(
    "p1, p2, L",
    [
        (0.8, 0.7, 1.0),  # |p| > 1: beta is NaN
        (0.1, 0.2, math.nan),  # NaN longitude: the Kepler step stops at once
    ],
)
def test_outside_elliptic_domain_gives_nan_without_error(p1, p2, L):
    y = np.array([7.3e-5, 0.1, 0.2, p1, p2, L])
    T = ref.time_unit(RE, MU)
    states, stm, coeff = propagate(y, [0.0, T, 2.0 * T])
    assert coeff[0, 0] == 0.0
    assert np.all(np.isnan(coeff[1:, 0]))
    assert np.all(np.isnan(stm[1:]))  # every rate and every Jacobian entry
    # Every element but nu is rate * tau + its initial value, so NaN rates reach them
    # even at dt = 0.
    assert np.all(np.isnan(states[:, 1:]))
    assert_bitwise_equal(states[:, 0], np.full(3, (7.3e-5 * T) / T))
