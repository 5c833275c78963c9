"""Vectorised NumPy versions of every orbfast and derivfast function.

This is what a Python user would write without the extension modules: the same
formulas on whole columns of states with NumPy ufuncs, one temporary array per
intermediate quantity. The benchmark times it on the same inputs as the modules
(baseline/ours). It follows the modules' formulas and batch rules (whole-batch Kepler
sweeps, L reduced before a solve), so its results agree with the modules to rounding;
it is not meant to reproduce their bits (NumPy's transcendental functions and pairwise
reductions differ in the last bits from the C maths library).
"""

import numpy as np

TWO_PI = 6.283185307179586
THIRD = 0.3333333333333333
TWO_THIRDS = 0.6666666666666666
FOUR_THIRDS = 1.3333333333333333
FIVE_THIRDS = 1.6666666666666667
MINUS_TWO_THIRDS = -0.6666666666666666
kThird = kOneThird = THIRD
kTwoThirds = TWO_THIRDS
kFourThirds = FOUR_THIRDS
kFiveThirds = FIVE_THIRDS
kMinusTwoThirds = MINUS_TWO_THIRDS

np.seterr(all="ignore")  # degenerate states give inf/NaN, as in the modules


def _batch(y):
    y = np.ascontiguousarray(y, dtype=np.float64)
    if y.ndim == 1:
        if y.shape[0] != 6:
            raise RuntimeError("1-D input must have exactly 6 elements")
        return y.reshape(1, 6)
    if y.ndim != 2 or y.shape[1] != 6:
        raise RuntimeError("Input must be 1-D (6,) or 2-D (N, 6)")
    return y


def reduce_longitude(L):
    lam = np.fmod(L, TWO_PI)
    return np.where(lam < 0.0, lam + TWO_PI, lam)


def solve_kep_gen(Lr, p1, p2, tol=1e-14, max_iter=1000):
    """Newton sweeps over the whole batch until one sweep converges everywhere."""
    Lr = np.ascontiguousarray(Lr, dtype=np.float64).ravel()
    p1 = np.ascontiguousarray(p1, dtype=np.float64).ravel()
    p2 = np.ascontiguousarray(p2, dtype=np.float64).ravel()
    K = Lr.copy()
    for _ in range(max_iter):
        s = np.sin(K)
        c = np.cos(K)
        f = ((Lr - K) - p1 * c) + p2 * s
        d = (p1 * s - 1.0) + p2 * c
        step = np.where(1e-15 > np.abs(d), -f / 1e-15, -f / d)
        K = K + step
        if not (np.abs(step) >= tol).any():
            return K
    raise RuntimeError(
        f"Newton-Raphson solver failed to converge within {max_iter} iterations in solve_kep_gen."
    )


def rv2geqoe(y, J2, Re, mu):
    y = _batch(y)
    T = np.sqrt(((Re * Re) * Re) / mu)
    fr = 1.0 / Re
    fv = T / Re
    fn = 1.0 / T
    k = -(J2 * 0.5)
    rx, ry, rz = y[:, 0] * fr, y[:, 1] * fr, y[:, 2] * fr
    vx, vy, vz = y[:, 3] * fv, y[:, 4] * fv, y[:, 5] * fv
    r2 = (rx * rx + ry * ry) + rz * rz
    r = np.sqrt(r2)
    ir = 1.0 / r
    rdot = ((rx * vx + ry * vy) + rz * vz) * ir
    ux, uy, uz = rx * ir, ry * ir, rz * ir
    v2 = (vx * vx + vy * vy) + vz * vz
    U = (1.0 - 3.0 * uz * uz) * (k / (r * r2))
    E = (v2 * 0.5 - ir) + U
    nut = np.power(E * (-2.0), 1.5)
    hx = ry * vz - rz * vy
    hy = rz * vx - rx * vz
    hz = rx * vy - ry * vx
    h2 = (hx * hx + hy * hy) + hz * hz
    h = np.sqrt(h2)
    ih = 1.0 / h
    hhx, hhy, hhz = hx * ih, hy * ih, hz * ih
    tx = uz * hhy - uy * hhz
    ty = ux * hhz - uz * hhx
    tz = uy * hhx - ux * hhy
    m = 1.0 / (hhz + 1.0)
    q1 = hhx * m
    q2 = (-hhy) * m
    Di = 1.0 / (q2 * q2 + (q1 * q1 + 1.0))
    sq = q1 * q2 + q1 * q2
    eXx = ((1.0 - q1 * q1) + q2 * q2) * Di
    eXy = sq * Di
    eXz = ((-2.0) * q1) * Di
    eYx = sq * Di
    eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di
    eYz = (q2 + q2) * Di
    dr = r2 + r2
    c = np.sqrt((h2 / dr + U) * dr)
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
    p1 = (eYx * gx + eYy * gy) + eYz * gz
    p2 = (eXx * gx + eXy * gy) + eXz * gz
    X = (eXx * rx + eXy * ry) + eXz * rz
    Y = (eYx * rx + eYy * ry) + eYz * rz
    beta = np.sqrt((1.0 - p1 * p1) - p2 * p2)
    alpha = 1.0 / (beta + 1.0)
    a = np.power(1.0 / (nut * nut), THIRD)
    iab = 1.0 / (beta * a)
    pa = (p1 * alpha) * p2
    C = ((1.0 - (p2 * p2) * alpha) * X - Y * pa) * iab + p2
    S = ((1.0 - (p1 * p1) * alpha) * Y - pa * X) * iab + p1
    K = np.arctan2(S, C)
    L = (p1 * X - Y * p2) * iab + K
    return (nut * fn, q1, q2, p1, p2, L)


def geqoe2rv(y, J2, Re, mu):
    eq = _batch(y)
    T = np.sqrt(((Re * Re) * Re) / mu)
    nt = eq[:, 0] * T
    q1, q2, p1, p2 = eq[:, 1], eq[:, 2], eq[:, 3], eq[:, 4]
    K = solve_kep_gen(reduce_longitude(eq[:, 5]), p1, p2)
    k = -(J2 * 0.5)
    fv = (1.0 / T) * Re
    sK, cK = np.sin(K), np.cos(K)
    Di = 1.0 / ((q1 * q1 + 1.0) + q2 * q2)
    s = q1 * q2 + q1 * q2
    eXx = ((1.0 - q1 * q1) + q2 * q2) * Di
    eXy = s * Di
    eXz = (q1 * (-2.0)) * Di
    eYx = s * Di
    eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di
    eYz = (q2 + q2) * Di
    beta = np.sqrt(1.0 - (p1 * p1 + p2 * p2))
    alpha = 1.0 / (beta + 1.0)
    a = np.power(1.0 / (nt * nt), THIRD)
    pa = (p1 * alpha) * p2
    X = (((1.0 - (p1 * p1) * alpha) * cK + pa * sK) - p2) * a
    Y = (((1.0 - (p2 * p2) * alpha) * sK + pa * cK) - p1) * a
    rx = X * eXx + Y * eYx
    ry = X * eXy + Y * eYy
    rz = eXz * X + eYz * Y
    r = ((1.0 - p1 * sK) - p2 * cK) * a
    ir = 1.0 / r
    rdot = (p2 * sK - p1 * cK) * (np.sqrt(a) * ir)
    xr = X * ir
    yr = Y * ir
    c = np.power(1.0 / nt, THIRD) * beta
    zr = rz * ir
    U = (k / ((r * r) * r)) * (1.0 - 3.0 * zr * zr)
    h = np.sqrt(c * c - U * (r * (r + r)))
    hr = ir * h
    Xd = rdot * xr - yr * hr
    Yd = rdot * yr + xr * hr
    rv = np.stack([rx * Re, ry * Re, rz * Re], axis=1)
    rpv = np.stack(
        [(Xd * eXx + Yd * eYx) * fv, (Xd * eXy + Yd * eYy) * fv, (eXz * Xd + eYz * Yd) * fv], axis=1
    )
    return rv, rpv


def get_pEqpY(y, J2, Re, mu):
    st = _batch(y)
    T = np.sqrt(((Re * Re) * Re) / mu)
    fr = 1.0 / Re
    fi = fr * T
    k = -(J2 * 0.5)
    fc = T / Re
    fn = 1.0 / (Re * T)
    third = 1.0 / 3.0
    rx = st[:, 0] * fr
    ry = st[:, 1] * fr
    rz = st[:, 2] * fr
    vx = st[:, 3] * fi
    vy = st[:, 4] * fi
    vz = st[:, 5] * fi
    r2 = (rx * rx + ry * ry) + rz * rz
    r = np.sqrt(r2)
    ir = 1.0 / r
    v2 = (vx * vx + vy * vy) + vz * vz
    ux = rx * ir
    uy = ry * ir
    uz = rz * ir
    w13 = 1.0 - 3.0 * uz * uz
    U = (k / (r2 * r)) * w13
    E = (0.5 * v2 - ir) + U
    nut = np.power(E * (-2.0), 1.5)
    a = np.power(1.0 / (nut * nut), third)
    hx = ry * vz - rz * vy
    hy = rz * vx - rx * vz
    hz = rx * vy - ry * vx
    h2 = (hx * hx + hy * hy) + hz * hz
    h = np.sqrt(h2)
    ih = 1.0 / h
    hhx = hx * ih
    hhy = hy * ih
    hhz = hz * ih
    q1 = hhx / (1.0 + hhz)
    q2 = (-hhy) / (1.0 + hhz)
    D = (1.0 + q1 * q1) + q2 * q2
    Di = 1.0 / D
    Di2 = Di + Di
    eXx = ((1.0 - q1 * q1) + q2 * q2) * Di
    eXy = (q1 * q2) * Di2
    eXz = ((-2.0) * q1) * Di
    eYx = (q1 * q2) * Di2
    eYy = ((1.0 + q1 * q1) - q2 * q2) * Di
    eYz = Di2 * q2
    X = (eXx * rx + eXy * ry) + eXz * rz
    Y = (eYx * rx + eYy * ry) + eYz * rz
    dr = r2 + r2
    c = np.sqrt((h2 / dr + U) * dr)
    rdot = ((rx * vx + ry * vy) + rz * vz) * ir
    tx = uz * hhy - uy * hhz
    ty = ux * hhz - uz * hhx
    tz = uy * hhx - ux * hhy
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
    p1 = (eYx * gx + eYy * gy) + eYz * gz
    p2 = (eXx * gx + eXy * gy) + eXz * gz
    beta2 = 1.0 - (p1 * p1 + p2 * p2)
    beta = np.sqrt(beta2)
    alpha = 1.0 / (1.0 + beta)
    sa = np.sqrt(a)
    gE = (-3.0) / sa
    m3 = (-3.0) * w13
    m6 = (-6.0) * uz
    kr4 = k / (((r * r) * r) * r)
    Gx = (m3 * ux + (0.0 - uz * ux) * m6) * kr4
    Gy = (m3 * uy + (0.0 - uz * uy) * m6) * kr4
    Gz = ((1.0 - uz * uz) * m6 + m3 * uz) * kr4
    cu = (nut * ((-3.0) * a)) / r2
    eYv = (eYx * vx + eYy * vy) + eYz * vz
    eXv = (eXx * vx + eXy * vy) + eXz * vz
    dh = h + h
    A1 = (eYv * (-D)) / dh
    B1 = (Y * D) / dh
    A2 = ((-D) * eXv) / dh
    B2 = (D * X) / dh
    yr = ir * Y
    xr = ir * X
    kappa = 2.0 - c / h
    hcr = h / (c * r)
    ba = beta2 * a
    rba = r / ba
    rb = r + ba
    qv = q2 * eYv - q1 * eXv
    qr = Y * q2 - X * q1
    rc = rdot / c
    p1Pu = (p1 + yr) / r
    p1Pt = (X / a + kappa * p2) * hcr
    p1Ph = (p2 * qv) * ih
    p1PG = (r * (p1 + yr) + yr * ba) * rba
    p1Vu = (-c) * xr
    p1Vt = ((yr + yr) - X * rc) * h
    p1Vh = ih * (p2 * qr)
    p2Pu = (p2 + xr) / r
    p2Pt = (Y / a + kappa * p1) * hcr
    p2Ph = (p1 * qv) * ih
    p2PG = (r * (p2 + xr) + xr * ba) * rba
    p2Vu = yr * c
    p2Vt = ((xr + xr) + rc * Y) * h
    p2Vh = (p1 * qr) * ih
    LPu = (alpha * ba - beta * r) * (rdot / (c * r))
    LPt = ((alpha / a) * (ba - r) + kappa) * hcr
    LPh = qv * ih
    LPG = (((rdot * r) / c) * rb) * alpha
    LVu = ((c / r) * alpha) * (r - ba) - (r + r) / sa
    LVt = (((rdot * h) / c) * alpha) * rb
    LVh = ih * qr
    u = (ux, uy, uz)
    t = (tx, ty, tz)
    hh = (hhx, hhy, hhz)
    G = (Gx, Gy, Gz)
    v = (vx, vy, vz)
    J = np.empty((st.shape[0], 6, 6))
    for j in range(3):
        J[:, 0, j] = (gE * G[j] + cu * u[j]) * fn
        J[:, 0, 3 + j] = (gE * v[j]) * fr
        J[:, 1, j] = (A1 * hh[j]) * fr
        J[:, 1, 3 + j] = (B1 * hh[j]) * fc
        J[:, 2, j] = (A2 * hh[j]) * fr
        J[:, 2, 3 + j] = (B2 * hh[j]) * fc
        J[:, 3, j] = (((p1Pu * u[j] - p1Pt * t[j]) - p1Ph * hh[j]) + p1PG * G[j]) * fr
        J[:, 3, 3 + j] = ((p1Vt * t[j] + p1Vu * u[j]) + p1Vh * hh[j]) * fc
        J[:, 4, j] = (((p2Pt * t[j] + p2Pu * u[j]) + p2Ph * hh[j]) + p2PG * G[j]) * fr
        J[:, 4, 3 + j] = ((p2Vt * t[j] + p2Vu * u[j]) - p2Vh * hh[j]) * fc
        J[:, 5, j] = (((LPu * u[j] - LPt * t[j]) - LPh * hh[j]) + LPG * G[j]) * fr
        J[:, 5, 3 + j] = ((LVu * u[j] + LVt * t[j]) + LVh * hh[j]) * fc
    return J


def dot3(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def get_pYpEq(y, J2, Re, mu):
    eq = _batch(y)
    T = np.sqrt(((Re * Re) * Re) / mu)
    iT = 1.0 / T
    hJ = J2 * 0.5
    k = -hJ
    nu, q1, q2, p1, p2 = eq[:, 0], eq[:, 1], eq[:, 2], eq[:, 3], eq[:, 4]
    K = solve_kep_gen(reduce_longitude(eq[:, 5]), p1, p2)
    sK, cK = np.sin(K), np.cos(K)
    D = (1.0 + q1 * q1) + q2 * q2
    Di = 1.0 / D
    Di2 = Di + Di
    eX = (((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2, ((-2.0) * q1) * Di)
    eY = ((q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2)
    beta2 = 1.0 - (p1 * p1 + p2 * p2)
    beta = np.sqrt(beta2)
    alpha = 1.0 / (1.0 + beta)
    pa = (p1 * alpha) * p2
    nut = T * nu
    a = np.power(1.0 / (nut * nut), kThird)
    X = (((1.0 - alpha * (p1 * p1)) * cK + pa * sK) - p2) * a
    Y = (((1.0 - alpha * (p2 * p2)) * sK + pa * cK) - p1) * a
    rvec = [eX[j] * X + eY[j] * Y for j in range(3)]
    r = np.sqrt((rvec[0] * rvec[0] + rvec[1] * rvec[1]) + rvec[2] * rvec[2])
    ir = 1.0 / r
    u = (rvec[0] * ir, rvec[1] * ir, rvec[2] * ir)
    xr = ir * X
    yr = ir * Y
    sa = np.sqrt(a)
    rdot = (p2 * sK - p1 * cK) * (sa * ir)
    inu = 1.0 / nut
    c = beta * np.power(inu, kThird)
    r3 = (r * r) * r
    U = (1.0 - 3.0 * u[2] * u[2]) * (k / r3)
    h = np.sqrt(c * c - ((r + r) * r) * U)
    hr = h * ir
    Xd = xr * rdot - yr * hr
    Yd = yr * rdot + xr * hr
    v = [eX[j] * Xd + eY[j] * Yd for j in range(3)]
    hx = rvec[1] * v[2] - rvec[2] * v[1]
    hy = rvec[2] * v[0] - rvec[0] * v[2]
    hz = rvec[0] * v[1] - rvec[1] * v[0]
    hn = np.sqrt((hx * hx + hy * hy) + hz * hz)
    ihn = 1.0 / hn
    hh = (hx * ihn, hy * ihn, hz * ihn)
    t = (u[2] * hh[1] - u[1] * hh[2], u[0] * hh[2] - u[2] * hh[0], u[1] * hh[0] - u[0] * hh[1])
    nu3 = 3.0 * nut
    dnu = (-(r + r)) / nu3
    m2D = (-2.0) / D
    p2D = -m2D
    aln = (alpha * rdot) / nut
    ap2 = p2 * aln
    ap1 = aln * p1
    bba = beta2 * a
    aab = ((alpha * a) * beta) * ir
    rb = r / bba + aab
    Q1 = yr * a + ap2
    P1u = -Q1
    P1t = -(a * (xr + (rb * p2 + X / bba)))
    P2u = ap1 - a * xr
    P2t = a * (yr + (rb * p1 + Y / bba))
    cr = c * ir
    d_nu = [u[j] * dnu for j in range(3)]
    d_q1 = [(t[j] * (q2 * r) + hh[j] * X) * m2D for j in range(3)]
    d_q2 = [(t[j] * (q1 * r) + hh[j] * Y) * p2D for j in range(3)]
    d_p1 = [P1u * u[j] + t[j] * P1t for j in range(3)]
    d_p2 = [P2u * u[j] + t[j] * P2t for j in range(3)]
    d_L = [(u[j] * rdot + cr * t[j]) * inu for j in range(3)]
    w15 = 1.0 - 5.0 * u[2] * u[2]
    dz = u[2] + u[2]
    fG = (3.0 * hJ) / (r3 * r)
    G = ((u[0] * w15 + 0.0 * dz) * fG, (u[1] * w15 + 0.0 * dz) * fG, (w15 * u[2] + dz) * fG)
    Gd_nu = dot3(G, d_nu)
    Gd_q1 = dot3(G, d_q1)
    Gd_q2 = dot3(G, d_q2)
    Gd_p1 = dot3(G, d_p1)
    Gd_p2 = dot3(G, d_p2)
    Gd_L = dot3(G, d_L)
    ih = 1.0 / h
    rh = ih * r
    i3 = 1.0 / nu3
    Cnu = ((2.0 / nu3) * U - Gd_nu) * rh
    Cq1 = Gd_q1 * (-rh)
    Cq2 = Gd_q2 * (-rh)
    ar = a * ir
    ba = a / bba
    sai = (sa * (alpha * ar)) * ir
    hc = (h - c) / (r * r)
    ch = (c - h) / (r * r)
    F1u = (xr + p2) * ba
    F1t = (Xd + p1 * ih) * (-ar)
    F1r = p2 * sai
    F1w = (p2 * aab + xr) * a
    C1 = (U * (Q1 + Q1) - Gd_p1 * r) * ih
    F2u = -(ba * (p1 + yr))
    F2t = (p2 * ih - Yd) * (-ar)
    F2r = -(sai * p1)
    F2w = (yr + aab * p1) * a
    C2 = (Gd_p2 * r + U * (P2u + P2u)) * (-ih)
    C5 = (Gd_L * r + ((rdot + rdot) / nut) * U) * (-ih)
    m1 = (-1.0) / ((r * r) * nut)
    J = np.empty((eq.shape[0], 6, 6))
    for j in range(3):
        W = u[j] * hr - rdot * t[j]
        J[:, j, 0] = (d_nu[j] * Re) * T
        J[:, j, 1] = d_q1[j] * Re
        J[:, j, 2] = d_q2[j] * Re
        J[:, j, 3] = d_p1[j] * Re
        J[:, j, 4] = d_p2[j] * Re
        J[:, j, 5] = d_L[j] * Re
        J[:, 3 + j, 0] = (Cnu * t[j] + v[j] * i3) * Re
        J[:, 3 + j, 1] = (((q2 * W - Xd * hh[j]) * p2D + t[j] * Cq1) * Re) * iT
        J[:, 3 + j, 2] = (((q1 * W - hh[j] * Yd) * m2D + t[j] * Cq2) * Re) * iT
        J[:, 3 + j, 3] = (
            ((W * F1u + (t[j] * F1t + u[j] * F1r)) + ((F1w * u[j] + ap2 * t[j]) * hc + C1 * t[j]))
            * Re
        ) * iT
        J[:, 3 + j, 4] = (
            ((W * F2u + (t[j] * F2t + F2r * u[j])) + ((F2w * u[j] + ap1 * t[j]) * ch + C2 * t[j]))
            * Re
        ) * iT
        J[:, 3 + j, 5] = (
            ((C5 * t[j] + ((cr * u[j] + rdot * t[j]) * inu) * ch) + u[j] * m1) * Re
        ) * iT
    return J


# --- staged first-order propagation --------------------------------------------------


def _first_order_terms(y, T, A, mu=1.0):
    """Rates of (q1, q2, p1, p2, L) and their 5x6 Jacobian (columns nu_bar, L, q1, q2,
    p1, p2) for GEqOE states given as columns of arrays."""
    nu, q1, q2, p1, p2, L = y
    nb = nu * T
    lam = reduce_longitude(L)
    K = solve_kep_gen(lam, p1, p2)
    sK, cK = np.sin(K), np.cos(K)
    q1s = q1 * q1
    q2s = q2 * q2
    p2s = p2 * p2
    p1s = p1 * p1
    beta = np.sqrt(1.0 - (p1s + p2s))
    alpha = 1.0 / (1.0 + beta)
    a = np.power(mu / (nb * nb), kOneThird)
    A1 = 1.0 - p1s * alpha
    pia = (p1 * alpha) * p2
    xh = (A1 * cK + sK * pia) - p2
    X = xh * a
    A2 = 1.0 - p2s * alpha
    yh = (A2 * sK + pia * cK) - p1
    Y = yh * a
    D = (1.0 - p1 * sK) - cK * p2
    r = D * a
    c = beta * np.power((mu * mu) / nb, kOneThird)
    F = (q2 * Y - q1 * X) * 2.0
    Qp = (1.0 + q1s) + q2s
    G = Qp * r
    s = F / G
    r2 = r * r
    r3 = r * r2
    tau3 = 1.0 - (3.0 * s) * s
    U = ((-A) / r3) * tau3
    h = np.sqrt(c * c - ((r + r) * r) * U)
    Qm = (1.0 - q1s) - q2s
    kappa = (((A * 3.0) / (r3 * h)) * s) * Qm
    ic = 1.0 / c
    Pa = X / a + (p2 + p2)
    Pb = Y / a + p1 * 2.0
    S = (h - c) / r2
    w = s * kappa
    Lam = (1.0 - r / a) * alpha + 1.0 / alpha
    Xr = X / r
    Yr = Y / r
    rate_q1 = Yr * (-kappa)
    rate_q2 = Xr * (-kappa)
    rate_p1 = (S - w) * p2 - (Pa * ic) * U
    rate_p2 = (w - S) * p1 + (Pb * ic) * U
    rate_L = ((S + nb) - w) - (Lam * ic) * U
    rates = [rate_q1, rate_q2, rate_p1, rate_p2, rate_L]
    mu13 = np.power(mu, kOneThird)
    nu53 = np.power(nb, kFiveThirds)
    mu23 = np.power(mu, kTwoThirds)
    nu43 = np.power(nb, kFourThirds)
    nu13 = np.power(nb, kOneThird)
    ib = 1.0 / beta
    d_p1_beta = (-p1) * ib
    d_p2_beta = ib * (-p2)
    d_nu_a = (mu13 * kMinusTwoThirds) / nu53
    d_nu_c = (mu23 * (-beta)) / (nu43 * 3.0)
    d_p1_c = (mu23 / nu13) * d_p1_beta
    d_p2_c = (mu23 / nu13) * d_p2_beta
    c2 = c * c
    d_nu_ic = (-d_nu_c) / c2
    d_p1_ic = (-d_p1_c) / c2
    d_p2_ic = (-d_p2_c) / c2
    iD = 1.0 / D
    d_L_r = (iD * (-(p1 * cK)) + iD * (sK * p2)) * a
    d_p1_K = cK / (cK * p2 + (p1 * sK - 1.0))
    d_p1_r = ((-sK - (p1 * cK) * d_p1_K) + (sK * p2) * d_p1_K) * a
    d_p2_K = sK / D
    d_p2_r = (((-(p1 * cK)) * d_p2_K - cK) + (sK * p2) * d_p2_K) * a
    d_nu_r = D * d_nu_a
    d_p1_alpha = (-d_p1_beta) / ((1.0 + beta) * (1.0 + beta))
    d_p1_ialpha = (-d_p1_alpha) / (alpha * alpha)
    d_p2_alpha = (-d_p2_beta) / ((1.0 + beta) * (1.0 + beta))
    d_p2_ialpha = (-d_p2_alpha) / (alpha * alpha)
    d_nu_X = xh * d_nu_a
    bf = cK * (p1 * p2)
    bg = A1 * sK
    d_p1_X = (
        (
            ((bf * d_p1_K + sK * p2) * alpha + sK * ((p1 * d_p1_alpha) * p2))
            - (p1s * d_p1_alpha + (alpha + alpha) * p1) * cK
        )
        - bg * d_p1_K
    ) * a
    d_p2_X = (
        (
            (
                ((bf * d_p2_K + p1 * sK) * alpha + sK * ((d_p2_alpha * p1) * p2))
                - (p1s * d_p2_alpha) * cK
            )
            - bg * d_p2_K
        )
        - 1.0
    ) * a
    d_L_X = ((pia * cK) * iD - bg * iD) * a
    d_nu_Y = yh * d_nu_a
    uc = A2 * cK
    d_p1_Y = (
        (
            (
                ((cK * p2 - ((p1 * p2) * sK) * d_p1_K) * alpha + ((p1 * d_p1_alpha) * p2) * cK)
                - (p2s * d_p1_alpha) * sK
            )
            + d_p1_K * uc
        )
        - 1.0
    ) * a
    d_p2_Y = (
        (
            ((p1 * cK - ((p1 * p2) * sK) * d_p2_K) * alpha + ((d_p2_alpha * p1) * p2) * cK)
            - ((d_p2_alpha * p2) * p2 + (alpha + alpha) * p2) * sK
        )
        + d_p2_K * uc
    ) * a
    d_L_Y = (uc * iD - (sK * pia) * iD) * a
    ir = 1.0 / r
    d_nu_Xr = d_nu_X * ir + X * ((-d_nu_r) / r2)
    d_p1_Xr = d_p1_X * ir + X * ((-d_p1_r) / r2)
    d_p2_Xr = d_p2_X * ir + X * ((-d_p2_r) / r2)
    d_L_Xr = d_L_X * ir + X * ((-d_L_r) / r2)
    d_nu_Yr = d_nu_Y * ir + ((-d_nu_r) / r2) * Y
    d_p1_Yr = d_p1_Y * ir + ((-d_p1_r) / r2) * Y
    d_p2_Yr = d_p2_Y * ir + ((-d_p2_r) / r2) * Y
    d_L_Yr = ir * d_L_Y + ((-d_L_r) / r2) * Y
    iG = 1.0 / G
    G2 = G * G
    tr = r + r
    d_nu_s = ((q2 * d_nu_Y - d_nu_X * q1) * 2.0) * iG + ((-(Qp * d_nu_r)) / G2) * F
    d_L_s = ((q2 * d_L_Y - d_L_X * q1) * 2.0) * iG + ((-(Qp * d_L_r)) / G2) * F
    d_p1_s = ((d_p1_Y * q2 - d_p1_X * q1) * 2.0) * iG + ((-(Qp * d_p1_r)) / G2) * F
    d_p2_s = ((d_p2_Y * q2 - d_p2_X * q1) * 2.0) * iG + ((-(Qp * d_p2_r)) / G2) * F
    d_q1_s = ((-(q1 * tr)) / G2) * F + ((-2.0) * X) * iG
    d_q2_s = ((-(tr * q2)) / G2) * F + (Y * 2.0) * iG
    r2x3 = 3.0 * r2
    r6 = r3 * r3
    m6s = s * (-6.0)
    ir3 = 1.0 / r3
    d_nu_U = (((-(r2x3 * d_nu_r)) / r6) * tau3 + (d_nu_s * m6s) * ir3) * (-A)
    d_L_U = (-A) * (((-(d_L_r * r2x3)) / r6) * tau3 + (d_L_s * m6s) * ir3)
    d_q1_U = (-A) * ((d_q1_s * m6s) * ir3)
    d_q2_U = ((d_q2_s * m6s) * ir3) * (-A)
    d_p1_U = (((-(d_p1_r * r2x3)) / r6) * tau3 + (d_p1_s * m6s) * ir3) * (-A)
    d_p2_U = (((-(d_p2_r * r2x3)) / r6) * tau3 + (m6s * d_p2_s) * ir3) * (-A)
    d_nu_h = ((d_nu_c * c - (tr * d_nu_r) * U) - d_nu_U * r2) / h
    d_L_h = (-((d_L_r * tr) * U) - d_L_U * r2) / h
    d_q1_h = (-(d_q1_U * r2)) / h
    d_q2_h = (-(d_q2_U * r2)) / h
    d_p1_h = ((c * d_p1_c - (d_p1_r * tr) * U) - d_p1_U * r2) / h
    d_p2_h = ((c * d_p2_c - (d_p2_r * tr) * U) - d_p2_U * r2) / h
    r3h = r3 * h
    r3h2 = r3h * r3h
    sQ = s * Qm
    ir3h = 1.0 / r3h
    A3 = A * 3.0
    d_nu_kappa = (((-(d_nu_h * r3 + (r2x3 * d_nu_r) * h)) / r3h2) * sQ + (Qm * d_nu_s) * ir3h) * A3
    d_L_kappa = (((-(d_L_h * r3 + (d_L_r * r2x3) * h)) / r3h2) * sQ + (Qm * d_L_s) * ir3h) * A3
    d_p1_kappa = (((-(d_p1_h * r3 + (d_p1_r * r2x3) * h)) / r3h2) * sQ + (d_p1_s * Qm) * ir3h) * A3
    d_p2_kappa = (((-((d_p2_r * r2x3) * h + d_p2_h * r3)) / r3h2) * sQ + (d_p2_s * Qm) * ir3h) * A3
    d_q1_kappa = ((s * (-2.0 * q1) + Qm * d_q1_s) * ir3h + ((-(d_q1_h * r3)) / r3h2) * sQ) * A3
    d_q2_kappa = ((s * (-2.0 * q2) + Qm * d_q2_s) * ir3h + ((-(d_q2_h * r3)) / r3h2) * sQ) * A3
    r4 = r2 * r2
    d_nu_ir2 = (-(tr * d_nu_r)) / r4
    d_L_ir2 = (-(d_L_r * tr)) / r4
    d_p1_ir2 = (-(d_p1_r * tr)) / r4
    d_p2_ir2 = (-(d_p2_r * tr)) / r4
    ir2 = 1.0 / r2
    hc = h - c
    d_nu_S = (d_nu_h - d_nu_c) * ir2 + d_nu_ir2 * hc
    d_L_S = d_L_h * ir2 + d_L_ir2 * hc
    d_q1_S = d_q1_h * ir2
    d_q2_S = d_q2_h * ir2
    d_p1_S = (d_p1_h - d_p1_c) * ir2 + d_p1_ir2 * hc
    d_p2_S = (d_p2_h - d_p2_c) * ir2 + hc * d_p2_ir2
    d_nu_w = s * d_nu_kappa + d_nu_s * kappa
    d_L_w = s * d_L_kappa + d_L_s * kappa
    d_q1_w = s * d_q1_kappa + d_q1_s * kappa
    d_q2_w = d_q2_kappa * s + d_q2_s * kappa
    d_p1_w = s * d_p1_kappa + d_p1_s * kappa
    d_p2_w = s * d_p2_kappa + d_p2_s * kappa
    d_L_Sw = d_L_S - d_L_w
    d_q1_Sw = d_q1_S - d_q1_w
    d_q2_Sw = d_q2_S - d_q2_w
    d_p1_Sw = d_p1_S - d_p1_w
    a2 = a * a
    Pac = Pa * ic
    Pbc = Pb * ic
    Lamc = Lam * ic
    om = 1.0 - r / a
    R = [None] * 30
    R[0] = Yr * (-d_nu_kappa) - d_nu_Yr * kappa
    R[1] = Yr * (-d_L_kappa) - d_L_Yr * kappa
    R[2] = Yr * (-d_q1_kappa)
    R[3] = Yr * (-d_q2_kappa)
    R[4] = Yr * (-d_p1_kappa) - d_p1_Yr * kappa
    R[5] = Yr * (-d_p2_kappa) - d_p2_Yr * kappa
    R[6] = (-d_nu_kappa) * Xr - d_nu_Xr * kappa
    R[7] = (-d_L_kappa) * Xr - d_L_Xr * kappa
    R[8] = (-d_q1_kappa) * Xr
    R[9] = (-d_q2_kappa) * Xr
    R[10] = (-d_p1_kappa) * Xr - d_p1_Xr * kappa
    R[11] = (-d_p2_kappa) * Xr - d_p2_Xr * kappa
    R[12] = (
        (d_nu_S - d_nu_w) * p2
        - ((d_nu_X / a - (X / a2) * d_nu_a) * ic + Pa * d_nu_ic) * U
        - d_nu_U * Pac
    )
    R[13] = d_L_Sw * p2 - ((d_L_X / a) * ic) * U - d_L_U * Pac
    R[14] = d_q1_Sw * p2 - d_q1_U * Pac
    R[15] = d_q2_Sw * p2 - d_q2_U * Pac
    R[16] = d_p1_Sw * p2 - ((d_p1_X / a) * ic + d_p1_ic * Pa) * U - d_p1_U * Pac
    R[17] = (
        ((S - w) + p2 * (d_p2_S - d_p2_w))
        - (d_p2_ic * Pa + (d_p2_X / a + 2.0) * ic) * U
        - Pac * d_p2_U
    )
    R[18] = (
        ((d_nu_Y / a - (Y / a2) * d_nu_a) * ic + Pb * d_nu_ic) * U
        + (d_nu_w - d_nu_S) * p1
        + Pbc * d_nu_U
    )
    R[19] = ((d_L_Y / a) * ic) * U + (d_L_w - d_L_S) * p1 + d_L_U * Pbc
    R[20] = (d_q1_w - d_q1_S) * p1 + d_q1_U * Pbc
    R[21] = (d_q2_w - d_q2_S) * p1 + d_q2_U * Pbc
    R[22] = (
        ((d_p1_Y / a + 2.0) * ic + Pb * d_p1_ic) * U
        + ((d_p1_w - d_p1_S) * p1 + (w - S))
        + d_p1_U * Pbc
    )
    R[23] = (d_p2_w - d_p2_S) * p1 + ((d_p2_Y / a) * ic + Pb * d_p2_ic) * U + Pbc * d_p2_U
    R[24] = (
        ((1.0 + d_nu_S) - d_nu_w)
        - ((((r / a2) * d_nu_a + (-d_nu_r) / a) * alpha) * ic + d_nu_ic * Lam) * U
        - d_nu_U * Lamc
    )
    R[25] = d_L_Sw - ((-((d_L_r * alpha) / a)) * ic) * U - d_L_U * Lamc
    R[26] = d_q1_Sw - d_q1_U * Lamc
    R[27] = d_q2_Sw - d_q2_U * Lamc
    R[28] = (
        d_p1_Sw
        - (((d_p1_ialpha + d_p1_alpha * om) - (d_p1_r * alpha) / a) * ic + d_p1_ic * Lam) * U
        - d_p1_U * Lamc
    )
    R[29] = (
        (d_p2_S - d_p2_w)
        - (((d_p2_ialpha + om * d_p2_alpha) - (alpha * d_p2_r) / a) * ic + Lam * d_p2_ic) * U
        - Lamc * d_p2_U
    )
    y_norm = np.stack([nb, q1, q2, p1, p2, lam])
    return y_norm, np.stack(rates), np.stack(R).reshape(5, 6, -1)


def prepare_taylor_coefficients(y0, J2, Re, mu, order=1):
    y0 = np.ascontiguousarray(y0, dtype=np.float64)
    if y0.shape != (6,):
        raise RuntimeError("y0 must be a 1-D 6-element GEqOE state vector.")
    if order != 1:
        raise RuntimeError("C++ staged propagator currently supports order=1 only.")
    T = np.sqrt(((Re * Re) * Re) / mu)
    y_norm, rates, R = _first_order_terms(y0.reshape(6, 1), T, J2 * 0.5)
    table = np.zeros((6, 4))
    table[1:, 0] = rates[:, 0]
    return {
        "T": T,
        "J2": J2,
        "Re": Re,
        "mu": mu,
        "y": y_norm[:, 0],
        "rates": rates[:, 0],
        "R": R[:, :, 0],
        "table": table,
    }


# Jacobian column of each state element: the Jacobian's columns are (nu_bar, L, q1, q2,
# p1, p2), the state's (nu, q1, q2, p1, p2, L).
_RATE_COLUMN = [0, 2, 3, 4, 5, 1]


def evaluate_taylor(rec, dt):
    dt = np.ascontiguousarray(dt, dtype=np.float64)
    if dt.ndim != 1:
        raise RuntimeError("dt must be a 1-D array.")
    T, y, rate, R = rec["T"], rec["y"], rec["rates"], rec["R"]
    tau = dt / T
    M = dt.shape[0]
    states = np.empty((M, 6))
    states[:, 0] = y[0] / T
    states[:, 1:] = rate[None, :] * tau[:, None] + y[None, 1:]
    stm = np.zeros((6, 6, M))
    stm[0, 0] = 1.0
    Rc = R[:, _RATE_COLUMN]  # (5, 6) in state order
    stm[1:] = Rc[:, :, None] * tau[None, None, :]
    stm[1:, 0] *= T
    for i in range(1, 6):
        stm[i, i] += 1.0
    return states, stm, rec["table"][:, :1].copy()


def prepare_cart_coefficients(y0_cart, J2, Re, mu, order=1):
    eq0 = np.array([c[0] for c in rv2geqoe(y0_cart, J2, Re, mu)])
    P = get_pEqpY(y0_cart, J2, Re, mu)[0]
    return prepare_taylor_coefficients(eq0, J2, Re, mu, order), P


def evaluate_cart_taylor(rec, peq_py_0, tspan):
    eq, phi, _ = evaluate_taylor(rec, tspan)
    J = get_pYpEq(eq, rec["J2"], rec["Re"], rec["mu"])
    rv, rpv = geqoe2rv(eq, rec["J2"], rec["Re"], rec["mu"])
    states = np.concatenate([rv, rpv], axis=1)
    # (J_k . Phi_k) . P0 for every offset, time index last.
    stm = np.einsum("kim,mjk->ijk", J, phi)
    stm = np.einsum("imk,mj->ijk", stm, np.asarray(peq_py_0, dtype=np.float64))
    return states, stm


# --- derivatives of 1/a and a*a' -------------------------------------------------------
# Vectorised over series: `a` and `d` are (n,) for one series or (N, n) for N series
# (one per row); every order is its own closed form, as in the module.


def _cols(x):
    x = np.asarray(x, dtype=np.float64)
    return x.reshape(-1, x.shape[-1]).T if x.ndim else x


def derivatives_of_inverse(a_vector, do_one=False):
    a = _cols(a_vector)
    n = a.shape[0]
    if n > 5:
        raise RuntimeError("Derivatives of inverse beyond 4th order not implemented.")
    a0 = a[0]
    out = [1.0 / a0]
    if n > 1:
        out.append(-a[1] / (a0 * a0))
    if n > 2:
        out.append(2.0 * (a[1] * a[1]) / np.power(a0, 3.0) - a[2] / (a0 * a0))
    if n > 3:
        out.append(
            6.0 * a[2] * a[1] / np.power(a0, 3.0)
            - a[3] / (a0 * a0)
            - 6.0 * np.power(a[1], 3.0) / np.power(a0, 4.0)
        )
    if n > 4:
        a1, a2, a3, a4 = a[1], a[2], a[3], a[4]
        out.append(
            8.0 * a3 * a1 / np.power(a0, 3.0)
            + 6.0 * (a2 * a2) / np.power(a0, 3.0)
            - 36.0 * (a1 * a1) * a2 / np.power(a0, 4.0)
            - a4 / (a0 * a0)
            + 24.0 * np.power(a1, 4.0) / np.power(a0, 5.0)
        )
    return out[-1] if do_one else np.stack(out, axis=-1)


def derivatives_of_inverse_wrt_param(a_vector, a_d_vector, do_one=False):
    a = _cols(a_vector)
    d = _cols(a_d_vector)
    n = a.shape[0]
    if n > 5:
        raise RuntimeError("Beyond 4th order not implemented.")
    a0, d0 = a[0], d[0]
    out = [-d0 / (a0 * a0)]
    if n > 1:
        out.append(-d[1] / (a0 * a0) + 2.0 * a[1] * d0 / np.power(a0, 3.0))
    if n > 2:
        a1, a2, d1, d2 = a[1], a[2], d[1], d[2]
        out.append(
            2.0 * (a2 * d0 + 2.0 * a1 * d1) / np.power(a0, 3.0)
            - d2 / (a0 * a0)
            - 6.0 * (a1 * a1) * d0 / np.power(a0, 4.0)
        )
    if n > 3:
        a1, a2, a3, d1, d2, d3 = a[1], a[2], a[3], d[1], d[2], d[3]
        out.append(
            2.0 * (a3 * d0 + 3.0 * (d2 * a1 + d1 * a2)) / np.power(a0, 3.0)
            - d3 / (a0 * a0)
            - 18.0 * (a2 * a1 * d0 + (a1 * a1) * d1) / np.power(a0, 4.0)
            + 24.0 * np.power(a1, 3.0) * d0 / np.power(a0, 5.0)
        )
    if n > 4:
        a1, a2, a3, a4 = a[1], a[2], a[3], a[4]
        d1, d2, d3, d4 = d[1], d[2], d[3], d[4]
        out.append(
            -d4 / (a0 * a0)
            + 2.0 * (6.0 * a2 * d2 + a4 * d0 + 4.0 * (d3 * a1 + d1 * a3)) / np.power(a0, 3.0)
            - 6.0
            * (
                6.0 * (2.0 * a1 * d1 * a2 + d2 * (a1 * a1))
                + 4.0 * a3 * a1 * d0
                + 3.0 * (a2 * a2) * d0
            )
            / np.power(a0, 4.0)
            + 12.0 * (12.0 * (a1 * a1) * a2 * d0 + 8.0 * np.power(a1, 3.0) * d1) / np.power(a0, 5.0)
            - 120.0 * np.power(a1, 4.0) * d0 / np.power(a0, 6.0)
        )
    return out[-1] if do_one else np.stack(out, axis=-1)


def derivatives_of_product(a_vector, do_one=False):
    a = _cols(a_vector)
    m = a.shape[0] - 1
    if m > 5:
        raise RuntimeError("Derivatives of product beyond 5th order not implemented.")
    out = [a[0] * a[1]]
    if m > 1:
        out.append(a[2] * a[0] + a[1] * a[1])
    if m > 2:
        out.append(3.0 * a[1] * a[2] + a[3] * a[0])
    if m > 3:
        out.append(3.0 * (a[2] * a[2]) + 4.0 * a[1] * a[3] + a[4] * a[0])
    if m > 4:
        out.append(10.0 * a[2] * a[3] + 5.0 * a[1] * a[4] + a[0] * a[5])
    return out[-1] if do_one else np.stack(out, axis=-1)


def derivatives_of_product_wrt_param(a_vector, a_d_vector, do_one=False):
    a = _cols(a_vector)
    d = _cols(a_d_vector)
    m = a.shape[0] - 1
    if m > 5:
        raise RuntimeError("Partials of product derivatives beyond 5th order not implemented.")
    out = [d[0] * a[1] + a[0] * d[1]]
    if m > 1:
        out.append(2.0 * a[1] * d[1] + a[2] * d[0] + d[2] * a[0])
    if m > 2:
        out.append(a[3] * d[0] + 3.0 * d[1] * a[2] + 3.0 * a[1] * d[2] + d[3] * a[0])
    if m > 3:
        out.append(
            4.0 * d[1] * a[3] + 6.0 * a[2] * d[2] + 4.0 * a[1] * d[3] + a[4] * d[0] + d[4] * a[0]
        )
    if m > 4:
        out.append(
            10.0 * d[2] * a[3]
            + 10.0 * a[2] * d[3]
            + 5.0 * d[1] * a[4]
            + 5.0 * a[1] * d[4]
            + a[5] * d[0]
            + d[5] * a[0]
        )
    return out[-1] if do_one else np.stack(out, axis=-1)
