"""Independent pure-Python evaluation of the analytic Jacobian d(GEqOE)/d(Cartesian).

Evaluated operation by operation in the order of the Jacobian's own formulas, which
group several forward quantities differently from the conversion (velocity factor
as a product, q1/q2 as true quotients, beta^2 = 1 - (p1^2 + p2^2), ...), so nothing
here is borrowed from the conversion reference except the IEEE-safe helpers.
"""

import numpy as np
from ieee_math import THIRD, div, pow_, sqrt


def pEqpY_block(s, J2, Re, mu):
    """One Cartesian state -> 6x6 nested list, rows (nu, q1, q2, p1, p2, L)."""
    T = sqrt(div((Re * Re) * Re, mu))
    fr = div(1.0, Re)
    fi = fr * T
    k = -(J2 * 0.5)
    fc = div(T, Re)
    fn = div(1.0, Re * T)

    s0, s1, s2, s3, s4, s5 = (float(x) for x in s)
    rx = s0 * fr
    ry = s1 * fr
    rz = s2 * fr
    vx = s3 * fi
    vy = s4 * fi
    vz = s5 * fi

    r2 = (rx * rx + ry * ry) + rz * rz
    r = sqrt(r2)
    ir = div(1.0, r)
    v2 = (vx * vx + vy * vy) + vz * vz
    ux = rx * ir
    uy = ry * ir
    uz = rz * ir

    w13 = 1.0 - 3.0 * uz * uz
    U = div(k, r2 * r) * w13
    E = (0.5 * v2 - ir) + U
    nut = pow_(E * (-2.0), 1.5)
    a = pow_(div(1.0, nut * nut), THIRD)

    hx = ry * vz - rz * vy
    hy = rz * vx - rx * vz
    hz = rx * vy - ry * vx
    h2 = (hx * hx + hy * hy) + hz * hz
    h = sqrt(h2)
    ih = div(1.0, h)
    hh = (hx * ih, hy * ih, hz * ih)

    q1 = div(hh[0], 1.0 + hh[2])
    q2 = div(-hh[1], 1.0 + hh[2])

    D = (1.0 + q1 * q1) + q2 * q2
    Di = div(1.0, D)
    Di2 = Di + Di
    eX = (((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2, ((-2.0) * q1) * Di)
    eY = ((q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2)

    X = (eX[0] * rx + eX[1] * ry) + eX[2] * rz
    Y = (eY[0] * rx + eY[1] * ry) + eY[2] * rz

    dr = r2 + r2
    c = sqrt((div(h2, dr) + U) * dr)
    rdot = ((rx * vx + ry * vy) + rz * vz) * ir

    t = (uz * hh[1] - uy * hh[2], ux * hh[2] - uz * hh[0], uy * hh[0] - ux * hh[1])
    cr = ir * c
    w = (ux * rdot + t[0] * cr, uy * rdot + t[1] * cr, uz * rdot + t[2] * cr)
    H = (ry * w[2] - rz * w[1], rz * w[0] - rx * w[2], rx * w[1] - ry * w[0])
    g = (
        (w[1] * H[2] - w[2] * H[1]) - ux,
        (w[2] * H[0] - w[0] * H[2]) - uy,
        (w[0] * H[1] - w[1] * H[0]) - uz,
    )

    p1 = (eY[0] * g[0] + eY[1] * g[1]) + eY[2] * g[2]
    p2 = (eX[0] * g[0] + eX[1] * g[1]) + eX[2] * g[2]

    beta2 = 1.0 - (p1 * p1 + p2 * p2)
    beta = sqrt(beta2)
    alpha = div(1.0, 1.0 + beta)

    sa = sqrt(a)
    gE = div(-3.0, sa)

    m3 = (-3.0) * w13
    m6 = (-6.0) * uz
    kr4 = div(k, ((r * r) * r) * r)
    G = (
        (m3 * ux + (0.0 - uz * ux) * m6) * kr4,
        (m3 * uy + (0.0 - uz * uy) * m6) * kr4,
        ((1.0 - uz * uz) * m6 + m3 * uz) * kr4,
    )

    cu = div(nut * ((-3.0) * a), r2)

    eYv = (eY[0] * vx + eY[1] * vy) + eY[2] * vz
    eXv = (eX[0] * vx + eX[1] * vy) + eX[2] * vz
    dh = h + h

    A1 = div(eYv * (-D), dh)
    B1 = div(Y * D, dh)
    A2 = div((-D) * eXv, dh)
    B2 = div(D * X, dh)

    yr = ir * Y
    xr = ir * X
    kappa = 2.0 - div(c, h)
    hcr = div(h, c * r)
    ba = beta2 * a
    rba = div(r, ba)
    rb = r + ba
    qv = q2 * eYv - q1 * eXv
    qr = Y * q2 - X * q1
    rc = div(rdot, c)

    # (Pu, Pt, Ph, PG, Vu, Vt, Vh) for the rows p1, p2, L.
    cp1 = (
        div(p1 + yr, r),
        (div(X, a) + kappa * p2) * hcr,
        (p2 * qv) * ih,
        (r * (p1 + yr) + yr * ba) * rba,
        (-c) * xr,
        ((yr + yr) - X * rc) * h,
        ih * (p2 * qr),
    )
    cp2 = (
        div(p2 + xr, r),
        (div(Y, a) + kappa * p1) * hcr,
        (p1 * qv) * ih,
        (r * (p2 + xr) + xr * ba) * rba,
        yr * c,
        ((xr + xr) + rc * Y) * h,
        (p1 * qr) * ih,
    )
    cL = (
        (alpha * ba - beta * r) * div(rdot, c * r),
        (div(alpha, a) * (ba - r) + kappa) * hcr,
        qv * ih,
        (div(rdot * r, c) * rb) * alpha,
        (div(c, r) * alpha) * (r - ba) - div(r + r, sa),
        (div(rdot * h, c) * alpha) * rb,
        ih * qr,
    )

    u = (ux, uy, uz)
    v = (vx, vy, vz)
    J = [[0.0] * 6 for _ in range(6)]
    for j in range(3):
        J[0][j] = (gE * G[j] + cu * u[j]) * fn
        J[0][3 + j] = (gE * v[j]) * fr
        J[1][j] = (A1 * hh[j]) * fr
        J[1][3 + j] = (B1 * hh[j]) * fc
        J[2][j] = (A2 * hh[j]) * fr
        J[2][3 + j] = (B2 * hh[j]) * fc

        Pu, Pt, Ph, PG, Vu, Vt, Vh = cp1
        J[3][j] = (((Pu * u[j] - Pt * t[j]) - Ph * hh[j]) + PG * G[j]) * fr
        J[3][3 + j] = ((Vt * t[j] + Vu * u[j]) + Vh * hh[j]) * fc

        Pu, Pt, Ph, PG, Vu, Vt, Vh = cp2
        J[4][j] = (((Pt * t[j] + Pu * u[j]) + Ph * hh[j]) + PG * G[j]) * fr
        J[4][3 + j] = ((Vt * t[j] + Vu * u[j]) - Vh * hh[j]) * fc

        Pu, Pt, Ph, PG, Vu, Vt, Vh = cL
        J[5][j] = (((Pu * u[j] - Pt * t[j]) - Ph * hh[j]) + PG * G[j]) * fr
        J[5][3 + j] = ((Vu * u[j] + Vt * t[j]) + Vh * hh[j]) * fc
    return J


def pEqpY_ref(states, J2, Re, mu):
    """(N, 6) or (6,) Cartesian states -> (N, 6, 6) Jacobians."""
    rows = np.asarray(states, dtype=np.float64).reshape(-1, 6)
    out = np.empty((rows.shape[0], 6, 6))
    for i, s in enumerate(rows):
        out[i] = pEqpY_block(s, J2, Re, mu)
    return out
