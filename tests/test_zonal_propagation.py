"""propagate and propagate_many under the zonal field J2..Jn: against a tight integration
of the same field written independently (the textbook gradient of the potential, its
Jacobian by complex steps), the integrals of the motion, the symmetries of the field, the
J2-alone bits, and the refusals of the model argument."""

import math

import numpy as np
import pytest
from numpy.polynomial import legendre
from scipy.integrate import solve_ivp

import orbfast

EARTH = orbfast.EARTH
ZONAL = orbfast.EARTH_ZONAL
J2, RE, MU = EARTH
# Degree 8 for the models that need the second set of recurrences (EGM96-like size).
J2_J8 = (*ZONAL.J, -3.5e-7, -2.0e-7)


def legendre_unit(n):
    c = np.zeros(n + 1)
    c[n] = 1.0
    return c


P = {n: legendre_unit(n) for n in range(2, 9)}
DP = {n: legendre.legder(legendre_unit(n)) for n in range(2, 9)}


def potential(y, coefficients):
    """-mu/r + sum mu Jn Re^n Pn(z/r) / r^(n+1) at the positions y[..., :3]."""
    x, yy, z = y[..., 0], y[..., 1], y[..., 2]
    r = np.sqrt(x * x + yy * yy + z * z)
    u = z / r
    total = -MU / r
    for n, jn in enumerate(coefficients, start=2):
        total = total + MU * jn * RE**n * legendre.legval(u, P[n]) / r ** (n + 1)
    return total


def acceleration(p, coefficients):
    """-grad U from the product rule, with grad u = e_z / r - z p / r^3 (any dtype)."""
    x, y, z = p
    r = np.sqrt(x * x + y * y + z * z)
    u = z / r
    grad_u = np.array([-z * x, -z * y, r * r - z * z]) / r**3
    grad = MU * p / r**3
    for n, jn in enumerate(coefficients, start=2):
        k = MU * jn * RE**n
        grad = grad + k * (
            legendre.legval(u, DP[n]) * grad_u / r ** (n + 1)
            - (n + 1) * legendre.legval(u, P[n]) * p / r ** (n + 3)
        )
    return -grad


def jacobian(p, coefficients, h=1e-20):
    """d(acceleration)/d(position) by complex steps: exact to rounding."""
    out = np.empty((3, 3))
    for j in range(3):
        q = p.astype(complex)
        q[j] += 1j * h
        out[:, j] = acceleration(q, coefficients).imag / h
    return out


def tight(y0, t, coefficients, matrices=False, rtol=1e-13):
    """DOP853 of the field (and of the variational equations), far tighter than the tests."""

    def rhs(_, s):
        a = acceleration(s[:3], coefficients)
        if not matrices:
            return np.concatenate([s[3:6], a])
        phi = s[6:].reshape(6, 6)
        dphi = np.vstack([phi[3:], jacobian(s[:3], coefficients) @ phi[:3]])
        return np.concatenate([s[3:6], a, dphi.ravel()])

    s0 = np.concatenate([y0, np.eye(6).ravel()]) if matrices else y0
    sol = solve_ivp(rhs, (0.0, t[-1]), s0, method="DOP853", rtol=rtol, atol=1e-12 * RE, t_eval=t)
    assert sol.success
    states = sol.y[:6].T
    return (states, sol.y[6:].T.reshape(-1, 6, 6)) if matrices else states


def orbit(a, e, i_deg, raan=0.3, argp=1.2, nu=0.4):
    elements = [a, e, math.radians(i_deg), raan, argp, nu]
    return orbfast.elements_to_cartesian(elements, MU, anomaly="true").reshape(6)


# name: (state, span in s). A LEO, a sun-synchronous orbit, a polar orbit (z/r reaches
# +-1, where the Legendre terms are largest), a Molniya orbit (perigee at 63.4 deg, where
# the odd terms pull hardest) and a retrograde equatorial one (z = 0: only even terms act).
ORBITS = {
    "leo": (orbit(RE + 500.0, 0.001, 51.6), 6 * 3600.0),
    "sso": (orbit(RE + 700.0, 0.001, 98.19), 6 * 3600.0),
    "polar": (orbit(RE + 800.0, 0.01, 90.0), 6 * 3600.0),
    "molniya": (orbit(26554.0, 0.72, 63.4, argp=1.5 * math.pi, nu=0.0), 86400.0),
    "retrograde_equatorial": (orbit(RE + 600.0, 0.002, 180.0), 6 * 3600.0),
}


@pytest.mark.parametrize("name", ORBITS)
@pytest.mark.parametrize("coefficients", [ZONAL.J, J2_J8], ids=["J2..J6", "J2..J8"])
def test_matches_a_tight_integration_of_the_same_field(name, coefficients):
    y0, span = ORBITS[name]
    t = np.linspace(0.0, span, 13)
    tol = 1e-6
    states, _, info = orbfast.propagate(y0, t, coefficients, RE, MU, tol=tol, return_info=True)
    ref = tight(y0, t, coefficients)
    error = np.linalg.norm(states[:, :3] - ref[:, :3], axis=1).max()
    assert error <= 0.5 * tol * info["steps"], (error, info["steps"])
    # The estimate sees the error; the field beyond J2 is far above both.
    assert info["error_estimate"] <= 3.0 * max(error, tol)
    j2_only = orbfast.propagate(y0, t, *EARTH, tol=tol)[0]
    assert np.linalg.norm(j2_only[-1, :3] - ref[-1, :3]) > 1e3 * max(error, tol)


@pytest.mark.parametrize("name", ["leo", "molniya"])
def test_transition_matrices_match_the_variational_equations(name):
    y0, span = ORBITS[name]
    t = np.linspace(0.0, span / 2, 4)
    _, stm = orbfast.propagate(y0, t, *ZONAL, tol=1e-8)
    _, phi = tight(y0, t, ZONAL.J, matrices=True)
    # Scaled per block, as the units differ: km/km, km/(km/s), (km/s)/km, 1.
    for k in range(1, len(t)):
        ours, ref = stm[:, :, k], phi[k]
        for rows in (slice(0, 3), slice(3, 6)):
            for cols in (slice(0, 3), slice(3, 6)):
                scale = np.abs(ref[rows, cols]).max()
                diff = np.abs(ours[rows, cols] - ref[rows, cols]).max()
                assert diff <= 1e-6 * scale, (k, rows, cols, diff / scale)


def test_energy_and_polar_angular_momentum_are_kept_as_under_j2():
    """The zonal field is conservative and axially symmetric: energy and h_z are integrals.
    Over a week, each drifts no more under J2..J8 than under J2 alone (both at rounding
    level: the velocity is rescaled to the energy after each step)."""
    y0 = ORBITS["molniya"][0]
    t = np.linspace(0.0, 7 * 86400.0, 50)

    def drifts(coefficients, model):
        states = orbfast.propagate(y0, t, *model, tol=1e-9)[0]
        energy = 0.5 * np.sum(states[:, 3:] ** 2, axis=1) + potential(states, coefficients)
        hz = states[:, 0] * states[:, 4] - states[:, 1] * states[:, 3]
        return (
            np.abs(energy / energy[0] - 1.0).max(),
            np.abs(hz / hz[0] - 1.0).max(),
        )

    energy_j2, hz_j2 = drifts((J2,), EARTH)
    energy_zonal, hz_zonal = drifts(J2_J8, (J2_J8, RE, MU))
    assert energy_zonal <= max(4 * energy_j2, 1e-13), (energy_zonal, energy_j2)
    assert hz_zonal <= max(4 * hz_j2, 1e-10), (hz_zonal, hz_j2)


def rotate_z(y, angle):
    c, s = math.cos(angle), math.sin(angle)
    r = np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])
    return np.concatenate([y[..., :3] @ r.T, y[..., 3:] @ r.T], axis=-1)


def test_symmetries_of_the_field():
    """About the z axis every zonal field is symmetric: a rotated state has the rotated
    orbit. Through the equator the odd terms change sign: the mirrored state under the
    field with -J3, -J5, ... has the mirrored orbit. (To rounding, not to the bit: the
    steps see other numbers.)"""
    y0, span = ORBITS["molniya"]
    t = np.linspace(0.0, span, 7)
    base = orbfast.propagate(y0, t, *ZONAL, tol=1e-9)[0]
    turned = orbfast.propagate(rotate_z(y0, 2.0), t, *ZONAL, tol=1e-9)[0]
    np.testing.assert_allclose(turned, rotate_z(base, 2.0), rtol=0, atol=5e-7 * RE)

    flip = np.array([1.0, 1.0, -1.0, 1.0, 1.0, -1.0])
    odd_flipped = [jn * (-1) ** n for n, jn in enumerate(ZONAL.J, start=2)]
    mirrored = orbfast.propagate(y0 * flip, t, odd_flipped, RE, MU, tol=1e-9)[0]
    np.testing.assert_allclose(mirrored, base * flip, rtol=0, atol=5e-7 * RE)
    # ... and the odd terms matter: without flipping them the orbit is kilometres away.
    wrong = orbfast.propagate(y0 * flip, t, *ZONAL, tol=1e-9)[0]
    assert np.abs(wrong - base * flip)[:, :3].max() > 0.1


@pytest.mark.parametrize(
    "j2_alone",
    [[J2], (J2, 0.0, 0.0), np.array([J2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0])],
    ids=["list", "zeros above", "array to J8"],
)
def test_j2_alone_keeps_the_bits_of_the_j2_model(j2_alone):
    y0, span = ORBITS["leo"]
    t = np.linspace(-span, span, 9)
    expected = orbfast.propagate(y0, t, *EARTH)
    got = orbfast.propagate(y0, t, j2_alone, RE, MU)
    for a, b in zip(expected, got):
        np.testing.assert_array_equal(a, b)
    Y = np.stack([ORBITS[name][0] for name in ORBITS])
    expected = orbfast.propagate_many(Y, t, *EARTH, transition=True, threads=2)
    got = orbfast.propagate_many(Y, t, j2_alone, RE, MU, transition=True, threads=2)
    for a, b in zip(expected, got):
        np.testing.assert_array_equal(a, b)


def test_bits_do_not_depend_on_threads_layout_or_the_degree_of_the_recurrences():
    """A catalogue's rows are propagate's bits, with or without matrices, for any number
    of threads; and J2..J6 given with zeros to J8 (the degree-8 recurrences) is the same
    bits as J2..J6 (the degree-6 ones): the terms above add exact zeros."""
    Y = np.stack([ORBITS[name][0] for name in ORBITS])
    t = np.array([-5400.0, 0.0, 1800.0, 86400.0])
    singles = [orbfast.propagate(y, t, *ZONAL) for y in Y]
    for threads in (1, 2, 3):
        states, phi = orbfast.propagate_many(Y, t, *ZONAL, transition=True, threads=threads)
        for k, (s, m) in enumerate(singles):
            np.testing.assert_array_equal(states[k], s)
            np.testing.assert_array_equal(phi[k], m)
    padded = orbfast.propagate_many(Y, t, (*ZONAL.J, 0.0, 0.0), RE, MU, transition=True)
    for k, (s, m) in enumerate(singles):
        np.testing.assert_array_equal(padded[0][k], s)
        np.testing.assert_array_equal(padded[1][k], m)


def test_statuses_under_the_zonal_field():
    y0 = ORBITS["leo"][0]
    unbound = np.array([7000.0, 0.0, 0.0, 0.0, 12.0, 0.0])
    _, status = orbfast.propagate_many(
        [y0, unbound, np.full(6, np.nan)], [600.0], *ZONAL, return_status=True
    )
    assert status.tolist() == [0, 1, 1]
    with pytest.raises(RuntimeError, match="no step meets tol"):
        orbfast.propagate(y0, [600.0], *ZONAL, tol=1e-30)


@pytest.mark.parametrize(
    "J, error, message",
    [
        ("1e-3", TypeError, "J2 must be a real number or a sequence"),
        ({}, TypeError, "J2 must be a real number or a sequence"),
        ([J2, "x"], TypeError, "J2 must be an array-like of numbers"),
        ([], ValueError, r"got shape \(0,\)"),
        ([[J2]], ValueError, r"got shape \(1, 1\)"),
        ([J2] * 8, ValueError, r"n from 2 to 8, got shape \(8,\)"),
        ([J2, np.nan], ValueError, "J2 must hold finite coefficients, got nan for J3"),
        ([J2, 0.0, np.inf], ValueError, "got inf for J4"),
        (np.nan, ValueError, "J2 must be finite, got nan"),
    ],
)
def test_model_refusals_name_the_argument(J, error, message):
    y0 = ORBITS["leo"][0]
    for call in (
        lambda: orbfast.propagate(y0, [60.0], J, RE, MU),
        lambda: orbfast.propagate_many([y0], [60.0], J, RE, MU),
    ):
        with pytest.raises(error, match=message):
            call()


def test_re_and_mu_are_checked_with_a_zonal_model():
    y0 = ORBITS["leo"][0]
    with pytest.raises(ValueError, match="Re must be a positive finite length"):
        orbfast.propagate(y0, [60.0], ZONAL.J, -1.0, MU)
    with pytest.raises(ValueError, match="mu must be a positive finite"):
        orbfast.propagate(y0, [60.0], ZONAL.J, RE, 0.0)


def test_the_j2_only_calls_refuse_the_zonal_model():
    """TaylorPropagator's elements are defined with J2 alone: a ZonalBody is a TypeError
    naming J2, not a silently truncated field."""
    y0 = ORBITS["leo"][0]
    with pytest.raises(TypeError, match="J2 must be a real number"):
        orbfast.TaylorPropagator.from_cartesian(y0, *ZONAL)
