"""Pure-Python GEqOE -> Cartesian conversion, for bit-for-bit checks of orbfast.

Python floats are IEEE doubles and CPython never fuses a multiply with an add, so
writing each formula with the same operand order and grouping as the native kernel
gives the same bits, provided the transcendental functions come from the same C maths
library (math.sin, math.cos, math.sqrt, math.pow, math.fmod, never NumPy's ufuncs).

Python raises where IEEE arithmetic returns inf or NaN (division by zero, sqrt of a
negative, sin of inf, ...); the small wrappers below return the IEEE value instead, so
the reference also covers out-of-domain states.

The module also holds the Kepler solve and the longitude reduction that the Jacobian
reference shares, and a sampler of GEqOE test states.
"""

import math

import numpy as np
from ieee_math import (
    THIRD,
    KeplerNotConverged,
    cos,
    div,
    pow_,
    reduce_longitude,
    sin,
    solve_kepler,
    sqrt,
)

__all__ = ["KeplerNotConverged", "reduce_longitude", "solve_kepler"]


def reduce_and_solve(eq):
    """Reduced longitudes and solved K for the rows of eq (one batch solve)."""
    lam = [reduce_longitude(float(row[5])) for row in eq]
    p1 = [float(row[3]) for row in eq]
    p2 = [float(row[4]) for row in eq]
    return lam, solve_kepler(lam, p1, p2)


# --- Conversion -------------------------------------------------------------------------


def geqoe2rv(eq, J2, Re, mu):
    """(N, 6) GEqOE rows -> (positions (N, 3), velocities (N, 3)) as NumPy arrays."""
    eq = np.asarray(eq, dtype=np.float64).reshape(-1, 6)
    T = sqrt(div((Re * Re) * Re, mu))
    _, Ks = reduce_and_solve(eq)
    k = -(J2 * 0.5)
    iT = div(1.0, T)
    fv = iT * Re

    pos = np.empty((len(eq), 3))
    vel = np.empty((len(eq), 3))
    for i, row in enumerate(eq):
        nu, q1, q2, p1, p2 = (float(v) for v in row[:5])
        nut = nu * T
        K = Ks[i]
        sK = sin(K)
        cK = cos(K)

        Di = div(1.0, (q1 * q1 + 1.0) + q2 * q2)
        s = q1 * q2 + q1 * q2
        ex = (((1.0 - q1 * q1) + q2 * q2) * Di, s * Di, (q1 * (-2.0)) * Di)
        ey = (s * Di, ((q1 * q1 + 1.0) - q2 * q2) * Di, (q2 + q2) * Di)

        beta = sqrt(1.0 - (p1 * p1 + p2 * p2))
        alpha = div(1.0, beta + 1.0)
        a = pow_(div(1.0, nut * nut), THIRD)
        pa = (p1 * alpha) * p2

        X = (((1.0 - (p1 * p1) * alpha) * cK + pa * sK) - p2) * a
        Y = (((1.0 - (p2 * p2) * alpha) * sK + pa * cK) - p1) * a

        rx = X * ex[0] + Y * ey[0]
        ry = X * ex[1] + Y * ey[1]
        rz = ex[2] * X + ey[2] * Y
        pos[i] = (rx * Re, ry * Re, rz * Re)

        r = ((1.0 - p1 * sK) - p2 * cK) * a
        ir = div(1.0, r)
        rdot = (p2 * sK - p1 * cK) * (sqrt(a) * ir)
        xr = X * ir
        yr = Y * ir
        c = pow_(div(1.0, nut), THIRD) * beta
        zr = rz * ir
        U = div(k, (r * r) * r) * (1.0 - 3.0 * zr * zr)
        h = sqrt(c * c - U * (r * (r + r)))
        hr = ir * h

        Xd = rdot * xr - yr * hr
        Yd = rdot * yr + xr * hr
        vx = Xd * ex[0] + Yd * ey[0]
        vy = Xd * ex[1] + Yd * ey[1]
        vz = ex[2] * Xd + ey[2] * Yd
        vel[i] = (vx * fv, vy * fv, vz * fv)
    return pos, vel


# --- Test-state sampler -----------------------------------------------------------------

# Model parameters and sampler arguments for the bit-for-bit checks. The JGM-3 Earth
# constants give a T for which (1/T)*Re and Re/T differ in the last bit, so the
# scaling back to physical units is pinned too. With an Earth-sized J2 the groupings
# inside the J2 terms rarely reach the output bits, so two made-up models in other
# units make those terms weigh: a strong J2 over all inclinations, and a J2 that
# dominates the angular momentum (low inclinations keep h real).
SAMPLE_MODELS = {
    "earth": ((1.08262668e-3, 6378.137, 398600.4418), dict(mu=398600.4418)),
    "earth_no_j2": ((0.0, 6378.137, 398600.4418), dict(mu=398600.4418)),
    "jgm3": ((1.0826269e-3, 6378.1363, 398600.4415), dict(mu=398600.4415)),
    "strong_j2": ((0.25, 1.3, 0.7), dict(mu=0.7, a_range=(1.95, 10.4))),
    "j2_dominant": ((40.0, 1.3, 0.7), dict(mu=0.7, a_range=(1.95, 10.4), inc_max=0.5)),
}


def sample_geqoe_states(
    n,
    seed,
    mu=398600.4418,
    a_range=(6600.0, 50000.0),
    g_max=0.6,
    L_range=(-40.0, 40.0),
    inc_max=math.pi * 0.98,
):
    """n GEqOE rows: nu from a generalised semi-major axis (units of mu), inclination
    up to inc_max and any node, |(p1, p2)| up to g_max, L spread over L_range."""
    rng = np.random.default_rng(seed)
    a = rng.uniform(*a_range, n)
    nu = np.sqrt(mu / (a * a * a))
    inc = rng.uniform(0.0, inc_max, n)
    node = rng.uniform(0.0, 2.0 * math.pi, n)
    t = np.tan(inc * 0.5)
    g = g_max * np.sqrt(rng.uniform(0.0, 1.0, n))
    w = rng.uniform(0.0, 2.0 * math.pi, n)
    L = rng.uniform(*L_range, n)
    return np.column_stack(
        [nu, t * np.sin(node), t * np.cos(node), g * np.sin(w), g * np.cos(w), L]
    )
