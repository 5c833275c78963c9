"""Independent pure-Python evaluation of the Cartesian -> GEqOE conversion.

Python floats are IEEE doubles and CPython never fuses a multiply and an add, so
evaluating the conversion's formulas here, operation by operation in their stated
order, gives the bits the compiled kernel must reproduce. Transcendentals come from
the C maths library through `math` (never NumPy ufuncs). The helpers below return
the IEEE results where Python would raise instead (division by zero, domain and
range errors), so degenerate states can be compared bit for bit as well.
"""

import math

import numpy as np
from ieee_math import THIRD, div, pow_, sqrt


def rv2geqoe_row(s, J2, Re, mu):
    """One Cartesian state (6 floats) -> (nu, q1, q2, p1, p2, L)."""
    T = sqrt(div((Re * Re) * Re, mu))
    fr = div(1.0, Re)
    fv = div(T, Re)
    fn = div(1.0, T)
    k = -(J2 * 0.5)

    s0, s1, s2, s3, s4, s5 = (float(x) for x in s)
    rx = s0 * fr
    ry = s1 * fr
    rz = s2 * fr
    vx = s3 * fv
    vy = s4 * fv
    vz = s5 * fv

    r2 = (rx * rx + ry * ry) + rz * rz
    r = sqrt(r2)
    ir = div(1.0, r)
    rdot = ((rx * vx + ry * vy) + rz * vz) * ir
    ux = rx * ir
    uy = ry * ir
    uz = rz * ir
    v2 = (vx * vx + vy * vy) + vz * vz

    U = (1.0 - 3.0 * uz * uz) * div(k, r * r2)
    E = (v2 * 0.5 - ir) + U
    nut = pow_(E * (-2.0), 1.5)

    hx = ry * vz - rz * vy
    hy = rz * vx - rx * vz
    hz = rx * vy - ry * vx
    h2 = (hx * hx + hy * hy) + hz * hz
    h = sqrt(h2)
    ih = div(1.0, h)
    hhx = hx * ih
    hhy = hy * ih
    hhz = hz * ih

    tx = uz * hhy - uy * hhz
    ty = ux * hhz - uz * hhx
    tz = uy * hhx - ux * hhy

    m = div(1.0, hhz + 1.0)
    q1 = hhx * m
    q2 = (-hhy) * m

    Di = div(1.0, q2 * q2 + (q1 * q1 + 1.0))
    sq = q1 * q2 + q1 * q2
    eX = (((1.0 - q1 * q1) + q2 * q2) * Di, sq * Di, ((-2.0) * q1) * Di)
    eY = (sq * Di, ((q1 * q1 + 1.0) - q2 * q2) * Di, (q2 + q2) * Di)

    dr = r2 + r2
    c = sqrt((div(h2, dr) + U) * dr)

    cr = ir * c
    wx = ux * rdot + tx * cr
    wy = uy * rdot + ty * cr
    wz = uz * rdot + tz * cr

    Hx = ry * wz - rz * wy
    Hy = rz * wx - rx * wz
    Hz = rx * wy - ry * wx

    gx = (wy * Hz - wz * Hy) - ux
    gy = (wz * Hx - wx * Hz) - uy
    gz = (wx * Hy - wy * Hx) - uz

    p1 = (eY[0] * gx + eY[1] * gy) + eY[2] * gz
    p2 = (eX[0] * gx + eX[1] * gy) + eX[2] * gz

    X = (eX[0] * rx + eX[1] * ry) + eX[2] * rz
    Y = (eY[0] * rx + eY[1] * ry) + eY[2] * rz

    beta = sqrt((1.0 - p1 * p1) - p2 * p2)
    alpha = div(1.0, beta + 1.0)

    a = pow_(div(1.0, nut * nut), THIRD)
    iab = div(1.0, beta * a)

    pa = (p1 * alpha) * p2
    C = ((1.0 - (p2 * p2) * alpha) * X - Y * pa) * iab + p2
    S = ((1.0 - (p1 * p1) * alpha) * Y - pa * X) * iab + p1
    K = math.atan2(S, C)
    L = (p1 * X - Y * p2) * iab + K

    return (nut * fn, q1, q2, p1, p2, L)


def rv2geqoe_ref(states, J2, Re, mu):
    """(N, 6) or (6,) Cartesian states -> (N, 6) array of GEqOE rows."""
    rows = np.asarray(states, dtype=np.float64).reshape(-1, 6)
    out = np.empty((rows.shape[0], 6))
    for i, s in enumerate(rows):
        out[i] = rv2geqoe_row(s, J2, Re, mu)
    return out
