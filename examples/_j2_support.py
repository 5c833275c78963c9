"""Helpers shared by the example scripts beside this file, which import it; it is not a
script itself, and running it does nothing. The tests import it too (examples/ is on their
path).

- The numerical reference: the Cartesian J2 equations of motion and their 6x6 variational
  equations, integrated together with SciPy's DOP853 (`integrate`, `paths_from_starts`), and
  the transition-matrix error measure the accuracy figures plot (`scaled_stm_error`); the
  same equations of motion for heyoka.py (`heyoka_j2_equations`).
- The zonal field J2..Jn: its acceleration written twice, independently, for the
  references of the zonal example: in NumPy from the gradient of the potential with
  NumPy's Legendre polynomials (`zonal_acceleration`, `zonal_gradient`), and as heyoka.py
  expressions from the Legendre recurrence in z/r with Horner's rule in 1/r, the form
  the benchmark times (`heyoka_zonal_horner_equations`).
- Initial states from classical elements (`kepler_to_cartesian`) and the two-body period.
- Where the scripts write their figures (`add_output_argument`): `--out DIR`, by default
  examples/output/, which git ignores, so that running an example leaves the tree clean;
  `--out docs/figures` regenerates the figures the documentation shows.
- Small helpers for the error curves: position error, first crossing of a level, the
  dashed level lines.

Units are km and s throughout (Earth: J2, RE, MU below).
"""

import argparse
import functools
import math
from pathlib import Path

import numpy as np

J2, RE, MU = 1.08262668e-3, 6378.137, 398600.4418  # Earth, km and s


def kepler_to_cartesian(a, e, i, raan, argp, nu, mu=MU):
    """Classical elements (km, rad) -> Cartesian state (km, km/s) of the two-body orbit."""
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * math.cos(nu))
    rp = np.array([r * math.cos(nu), r * math.sin(nu), 0.0])
    vp = math.sqrt(mu / p) * np.array([-math.sin(nu), e + math.cos(nu), 0.0])
    cO, sO, ci, si = math.cos(raan), math.sin(raan), math.cos(i), math.sin(i)
    cw, sw = math.cos(argp), math.sin(argp)
    R = np.array(
        [
            [cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci, sO * si],
            [sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci, -cO * si],
            [sw * si, cw * si, ci],
        ]
    )
    return np.concatenate([R @ rp, R @ vp])


def period(y, mu=MU):
    """Two-body period (s) of a Cartesian state."""
    r, v2 = np.linalg.norm(y[:3]), y[3:] @ y[3:]
    a = 1.0 / (2.0 / r - v2 / mu)
    return 2.0 * math.pi * math.sqrt(a**3 / mu)


def acceleration_and_gradient(r, j2=J2, re=RE, mu=MU):
    """Point mass plus J2 acceleration at position r (3,) and its gradient d(acc)/d(r)."""
    x, y, z = r
    r2 = x * x + y * y + z * z
    rn = math.sqrt(r2)
    s = z * z / r2
    k = 1.5 * j2 * mu * re * re / (r2 * r2 * rn)  # 3/2 J2 mu Re^2 / r^5
    f = np.array([5.0 * s - 1.0, 5.0 * s - 1.0, 5.0 * s - 3.0])
    acc = -mu / (r2 * rn) * r + k * r * f
    # d/dr of -mu r / r^3
    grad = -mu / (r2 * rn) * (np.eye(3) - 3.0 * np.outer(r, r) / r2)
    # d/dr of k(r) r_i f_i(s): dk/dr = -5 k r / r^2, ds/dr = 2 z e_z / r^2 - 2 s r / r^2
    dk = -5.0 * k * r / r2
    ds = -2.0 * s * r / r2
    ds[2] += 2.0 * z / r2
    grad += np.outer(r * f, dk) + np.diag(k * f) + 5.0 * k * np.outer(r, ds)
    return acc, grad


def rhs(t, s):
    """Derivative of the 42-vector (state, transition matrix row-major)."""
    acc, grad = acceleration_and_gradient(s[:3])
    phi = s[6:].reshape(6, 6)
    dphi = np.concatenate([phi[3:], grad @ phi[:3]])
    return np.concatenate([s[3:6], acc, dphi.ravel()])


def integrate(y0, grid, rtol=1e-12, atol=1e-12):
    """States (M, 6) and transition matrices (6, 6, M) at the offsets `grid` (ascending,
    from 0), laid out like orbfast's results."""
    from scipy.integrate import solve_ivp

    grid = np.asarray(grid, dtype=float)
    s0 = np.concatenate([np.asarray(y0, dtype=float), np.eye(6).ravel()])
    sol = solve_ivp(rhs, (0.0, grid[-1]), s0, method="DOP853", t_eval=grid, rtol=rtol, atol=atol)
    if not sol.success:
        raise RuntimeError(sol.message)
    return sol.y[:6].T.copy(), sol.y[6:].reshape(6, 6, len(grid)).copy()


def paths_from_starts(y0, starts, offsets, rtol=1e-12, atol=1e-12):
    """Reference states (starts, 1 + M, 6) for propagations started from `starts` points
    spread evenly in time over one revolution of y0 (the first at y0): row s holds the
    state at start s, then the states at start s + offsets (ascending, positive). The J2
    motion is autonomous, so one integration over a revolution and the horizon serves
    every start."""
    t0 = np.arange(starts) * (period(y0) / starts)
    wanted = t0[:, None] + np.concatenate([[0.0], offsets])
    grid, where = np.unique(wanted, return_inverse=True)
    states = integrate(y0, grid, rtol=rtol, atol=atol)[0]
    return states[where.ravel()].reshape(*wanted.shape, 6)


def scaled_stm_error(y0, stm, ref_stm):
    """Relative error of transition matrices (6, 6, M) at every offset, in units scaled by
    the initial radius and speed so that position and velocity blocks count alike:
    max |D^-1 (Phi - Phi_ref) D| / max |D^-1 Phi_ref D|, D = diag(r0, r0, r0, v0, v0, v0)."""
    d = np.repeat([np.linalg.norm(y0[:3]), np.linalg.norm(y0[3:])], 3)
    scale = (d[None, :] / d[:, None])[:, :, None]
    return np.abs((stm - ref_stm) * scale).max(axis=(0, 1)) / np.abs(ref_stm * scale).max(
        axis=(0, 1)
    )


def heyoka_j2_equations():
    """The Cartesian J2 equations of motion as heyoka.py expressions, [(variable, rate)]
    for x, y, z, vx, vy, vz, or None when heyoka is not installed."""
    try:
        import heyoka as hy
    except ImportError:
        return None
    x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
    r2 = x**2 + y**2 + z**2
    r = hy.sqrt(r2)
    s = z**2 / r2
    k = 1.5 * J2 * MU * RE**2 / (r2 * r2 * r)
    c = -MU / (r2 * r)
    return [
        (x, vx),
        (y, vy),
        (z, vz),
        (vx, c * x + k * x * (5 * s - 1)),
        (vy, c * y + k * y * (5 * s - 1)),
        (vz, c * z + k * z * (5 * s - 3)),
    ]


# --- The zonal field J2..Jn. ----------------------------------------------------------------
#
# U = -mu/r + sum_n mu Jn Re^n Pn(u) / r^(n+1), u = z/r, and the acceleration is -grad U.
# With r du/dx_i = e_z,i - u x_i/r, the term of degree n contributes
#   -mu Jn Re^n / r^(n+2) (Pn'(u) (e_z - u r/|r|) - (n+1) Pn(u) r/|r|).


@functools.cache
def _legendre(n):
    """NumPy's Legendre polynomial Pn and its derivative."""
    from numpy.polynomial import Legendre

    pn = Legendre.basis(n)
    return pn, pn.deriv()


def zonal_acceleration(r, coefficients, re=RE, mu=MU):
    """Acceleration (3,) at position r (3,) of the zonal field whose coefficients are
    (J2, J3, ..., Jn), unnormalised. Takes complex positions too, for complex-step
    derivatives."""
    r = np.asarray(r)
    rn = np.sqrt(r @ r)
    u, rhat = r[2] / rn, r / rn
    ez = np.array([0.0, 0.0, 1.0])
    acc = -mu * r / rn**3
    for n, jn in enumerate(coefficients, start=2):
        if jn == 0.0:
            continue
        pn, dpn = _legendre(n)
        p, dp = pn(u), dpn(u)
        acc = acc - mu * jn * re**n / rn ** (n + 2) * (dp * (ez - u * rhat) - (n + 1) * p * rhat)
    return acc


def zonal_gradient(r, coefficients, re=RE, mu=MU):
    """d(acceleration)/d(position) (3, 3) of `zonal_acceleration`, by complex steps: exact
    to rounding, with no formula of its own to get wrong."""
    h = 1e-30 * max(1.0, float(np.abs(r).max()))
    grad = np.empty((3, 3))
    for j in range(3):
        step = np.asarray(r, dtype=complex)
        step[j] += 1j * h
        grad[:, j] = zonal_acceleration(step, coefficients, re, mu).imag / h
    return grad


def heyoka_zonal_horner_equations(coefficients, re=RE, mu=MU):
    """The Cartesian equations of motion of the zonal field (J2, J3, ..., Jn) as heyoka.py
    expressions, [(variable, rate)] for x, y, z, vx, vy, vz, or None when heyoka is not
    installed; written for speed, as the benchmark times them: s = 1/r once, as
    (r^2)^(-1/2), and the sums over the degrees by Horner's
    rule in s, so that no degree needs a power of r of its own. With
    A = sum_n Jn Re^n ((n + 1) Pn + u Pn') s^(n-2) and B = sum_n Jn Re^n Pn' s^(n-2),
    acc = mu s^3 (s^2 A - 1) (x, y, z) - mu s^4 B e_z. heyoka.py integrates these in
    about a fifth less time than the per-degree form (J2..J6, one LEO day)."""
    try:
        import heyoka as hy
    except ImportError:
        return None
    x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
    s = (x**2 + y**2 + z**2) ** -0.5
    u = z * s
    p, dp = [1.0, u], [0.0, 1.0]
    for n in range(2, len(coefficients) + 2):
        p.append(((2 * n - 1) * u * p[n - 1] - (n - 1) * p[n - 2]) / n)
        dp.append(u * dp[n - 1] + n * p[n - 1])
    a = b = None
    for n in range(len(coefficients) + 1, 1, -1):  # Horner: the highest degree first
        c = coefficients[n - 2] * re**n
        term_a, term_b = c * ((n + 1) * p[n] + u * dp[n]), c * dp[n]
        a = term_a if a is None else term_a + a * s
        b = term_b if b is None else term_b + b * s
    s2 = s * s
    s3 = s2 * s
    radial = mu * s3 * (s2 * a - 1.0)
    return [
        (x, vx),
        (y, vy),
        (z, vz),
        (vx, radial * x),
        (vy, radial * y),
        (vz, radial * z - mu * s3 * s * b),
    ]


# --- Output folder of the figures. ---------------------------------------------------------

DEFAULT_OUTPUT = Path(__file__).resolve().parent / "output"  # git-ignored


def add_output_argument(parser: argparse.ArgumentParser) -> None:
    """The `--out DIR` option of a script that writes figures (`--outdir` is kept as an
    alias)."""
    parser.add_argument(
        "--out",
        "--outdir",
        dest="outdir",
        type=Path,
        default=DEFAULT_OUTPUT,
        metavar="DIR",
        help="folder for the figures (default: examples/output/, ignored by git; "
        "--out docs/figures regenerates the documentation's figures)",
    )


# --- Error curves. -------------------------------------------------------------------------


def position_error_m(states, ref_states):
    """Distance (m) between the positions of two state arrays (M, 6) in km."""
    return np.linalg.norm(states[:, :3] - ref_states[:, :3], axis=1) * 1e3


def first_crossing(offsets, error, level):
    """Offset where `error` first reaches `level`, interpolated in log-log; None if never."""
    above = np.nonzero(error >= level)[0]
    if len(above) == 0:
        return None
    k = above[0]
    if k == 0:
        return offsets[0]
    t0, t1, e0, e1 = offsets[k - 1], offsets[k], error[k - 1], error[k]
    f = math.log(level / e0) / math.log(e1 / e0)
    return math.exp(math.log(t0) + f * math.log(t1 / t0))


def fmt_length(km):
    """A distance given in km, in the unit that reads best (nm to km)."""
    metres = km * 1e3
    for unit, factor in (("km", 1e3), ("m", 1.0), ("mm", 1e-3), ("um", 1e-6)):
        if metres >= factor:
            return f"{metres / factor:.3g} {unit}"
    return f"{metres * 1e9:.3g} nm"


def fmt_level(metres):
    """An error level in the unit that reads best: 1 mm, 10 m, 1 km."""
    if metres >= 1000:
        return f"{metres / 1000:g} km"
    return f"{metres:g} m" if metres >= 1 else f"{metres * 1000:g} mm"


def draw_levels(ax, levels, x, ls="--"):
    """Horizontal lines at the error levels (m) on a matplotlib axis, each labelled at x."""
    for level in levels:
        ax.axhline(level, color="0.5", lw=0.8, ls=ls)
        ax.annotate(
            fmt_level(level),
            (x, level),
            textcoords="offset points",
            xytext=(2, 2),
            fontsize=8,
            color="0.35",
        )
