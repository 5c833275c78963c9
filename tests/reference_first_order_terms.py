"""Pure-Python reference for the first-order J2 terms of a GEqOE state.

An operation-by-operation transcription of the rate formulas and of their partial
derivatives, kept independent of the C++ kernel so the two can be compared bit for bit.
Python floats are IEEE doubles and CPython never fuses a*b + c, so as long as every
expression keeps its operand order and grouping the results must agree to the last bit.
The transcendental functions come from the C maths library through `math` (never NumPy
ufuncs, whose sin/cos/pow may differ in the last bit).
"""

import math

from ieee_math import THIRD, pow_, reduce_longitude, sqrt

import orbfast

TWO_THIRDS = 0.6666666666666666
FOUR_THIRDS = 1.3333333333333333
FIVE_THIRDS = 1.6666666666666667
MINUS_TWO_THIRDS = -0.6666666666666666

# Column order of the rate Jacobian (differs from the state order).
COLUMNS = ("nu", "L", "q1", "q2", "p1", "p2")


def time_unit(Re, mu):
    return math.sqrt(((Re * Re) * Re) / mu)


def first_order_terms(y, J2, Re, mu):
    """Return (y_norm, rates, rate_jacobian) for a GEqOE state y in physical units.

    rates are (dq1, dq2, dp1, dp2, dL) per normalised time; rate_jacobian is a list of
    five rows in that order, each with six entries in the column order COLUMNS, the
    nu column being a derivative with respect to nu_bar = nu*T.
    """
    nu, q1, q2, p1, p2, L = (float(v) for v in y)
    T = time_unit(Re, mu)
    mu_n = 1.0
    Ab = J2 * 0.5

    # ---- forward ----
    nub = nu * T
    lam = reduce_longitude(L)
    K = float(orbfast.solve_kep_gen([lam], [p1], [p2])[0])

    q1s = q1 * q1
    q2s = q2 * q2
    p2s = p2 * p2
    p1s = p1 * p1
    beta = sqrt(1.0 - (p1s + p2s))
    sK = math.sin(K)
    cK = math.cos(K)
    alpha = 1.0 / (1.0 + beta)
    a = pow_(mu_n / (nub * nub), THIRD)

    A1 = 1.0 - p1s * alpha
    pi_a = (p1 * alpha) * p2
    x_hat = (A1 * cK + sK * pi_a) - p2
    X = x_hat * a
    A2 = 1.0 - p2s * alpha
    y_hat = (A2 * sK + pi_a * cK) - p1
    Y = y_hat * a

    Dk = (1.0 - p1 * sK) - cK * p2
    r = Dk * a
    c = beta * pow_((mu_n * mu_n) / nub, THIRD)

    F = (q2 * Y - q1 * X) * 2.0
    Qplus = (1.0 + q1s) + q2s
    G = Qplus * r
    s = F / G

    r2 = r * r
    r3 = r * r2
    tau3 = 1.0 - (3.0 * s) * s
    U = ((-Ab) / r3) * tau3
    h = sqrt(c * c - ((r + r) * r) * U)

    Qminus = (1.0 - q1s) - q2s
    kappa = (((Ab * 3.0) / (r3 * h)) * s) * Qminus

    ic = 1.0 / c
    Pa = X / a + (p2 + p2)
    Pb = Y / a + p1 * 2.0
    S = (h - c) / r2
    w = s * kappa
    Lam = (1.0 - r / a) * alpha + 1.0 / alpha

    q1dot = (Y / r) * (-kappa)
    q2dot = (X / r) * (-kappa)
    p1dot = (S - w) * p2 - (Pa * ic) * U
    p2dot = (w - S) * p1 + (Pb * ic) * U
    Ldot = ((S + nub) - w) - (Lam * ic) * U

    y_norm = [nub, q1, q2, p1, p2, lam]
    rates = [q1dot, q2dot, p1dot, p2dot, Ldot]

    # ---- partials; dX_y means d(quantity X)/d(element y) ----
    mu13 = pow_(mu_n, THIRD)
    nu53 = pow_(nub, FIVE_THIRDS)
    mu23 = pow_(mu_n, TWO_THIRDS)
    nu43 = pow_(nub, FOUR_THIRDS)
    nu13 = pow_(nub, THIRD)

    ib = 1.0 / beta
    dbeta_p1 = (-p1) * ib
    dbeta_p2 = ib * (-p2)

    da_nu = (mu13 * MINUS_TWO_THIRDS) / nu53

    dc_nu = (mu23 * (-beta)) / (nu43 * 3.0)
    dc_p1 = (mu23 / nu13) * dbeta_p1
    dc_p2 = (mu23 / nu13) * dbeta_p2

    c2 = c * c
    dic_nu = (-dc_nu) / c2
    dic_p1 = (-dc_p1) / c2
    dic_p2 = (-dc_p2) / c2

    iD = 1.0 / Dk
    dr_L = (iD * (-(p1 * cK)) + iD * (sK * p2)) * a
    dK_p1 = cK / (cK * p2 + (p1 * sK - 1.0))
    dr_p1 = ((-sK - (p1 * cK) * dK_p1) + (sK * p2) * dK_p1) * a
    dK_p2 = sK / Dk
    dr_p2 = (((-(p1 * cK)) * dK_p2 - cK) + (sK * p2) * dK_p2) * a
    dr_nu = Dk * da_nu

    dal_p1 = (-dbeta_p1) / ((1.0 + beta) * (1.0 + beta))
    dial_p1 = (-dal_p1) / (alpha * alpha)
    dal_p2 = (-dbeta_p2) / ((1.0 + beta) * (1.0 + beta))
    dial_p2 = (-dal_p2) / (alpha * alpha)

    dX_nu = x_hat * da_nu
    bf = cK * (p1 * p2)
    bg = A1 * sK
    dX_p1 = (
        (
            ((bf * dK_p1 + sK * p2) * alpha + sK * ((p1 * dal_p1) * p2))
            - (p1s * dal_p1 + (alpha + alpha) * p1) * cK
        )
        - bg * dK_p1
    ) * a
    dX_p2 = (
        (
            (((bf * dK_p2 + p1 * sK) * alpha + sK * ((dal_p2 * p1) * p2)) - (p1s * dal_p2) * cK)
            - bg * dK_p2
        )
        - 1.0
    ) * a
    dX_L = ((pi_a * cK) * iD - bg * iD) * a

    dY_nu = y_hat * da_nu
    uc = A2 * cK
    dY_p1 = (
        (
            (
                ((cK * p2 - ((p1 * p2) * sK) * dK_p1) * alpha + ((p1 * dal_p1) * p2) * cK)
                - (p2s * dal_p1) * sK
            )
            + dK_p1 * uc
        )
        - 1.0
    ) * a
    dY_p2 = (
        (
            ((p1 * cK - ((p1 * p2) * sK) * dK_p2) * alpha + ((dal_p2 * p1) * p2) * cK)
            - ((dal_p2 * p2) * p2 + (alpha + alpha) * p2) * sK
        )
        + dK_p2 * uc
    ) * a
    dY_L = (uc * iD - (sK * pi_a) * iD) * a

    ir = 1.0 / r
    dXr = {}
    for k, dX, dr in (
        ("nu", dX_nu, dr_nu),
        ("p1", dX_p1, dr_p1),
        ("p2", dX_p2, dr_p2),
        ("L", dX_L, dr_L),
    ):
        dXr[k] = dX * ir + X * ((-dr) / r2)
    dYr = {}
    for k, dY, dr in (("nu", dY_nu, dr_nu), ("p1", dY_p1, dr_p1), ("p2", dY_p2, dr_p2)):
        dYr[k] = dY * ir + ((-dr) / r2) * Y
    dYr["L"] = ir * dY_L + ((-dr_L) / r2) * Y

    iG = 1.0 / G
    G2 = G * G
    tr = r + r
    ds = {}
    for k, dX, dY, dr in (("nu", dX_nu, dY_nu, dr_nu), ("L", dX_L, dY_L, dr_L)):
        ds[k] = ((q2 * dY - dX * q1) * 2.0) * iG + ((-(Qplus * dr)) / G2) * F
    for k, dX, dY, dr in (("p1", dX_p1, dY_p1, dr_p1), ("p2", dX_p2, dY_p2, dr_p2)):
        ds[k] = ((dY * q2 - dX * q1) * 2.0) * iG + ((-(Qplus * dr)) / G2) * F
    ds["q1"] = ((-(q1 * tr)) / G2) * F + ((-2.0) * X) * iG
    ds["q2"] = ((-(tr * q2)) / G2) * F + (Y * 2.0) * iG

    r2x3 = 3.0 * r2
    r6 = r3 * r3
    m6s = s * (-6.0)
    ir3 = 1.0 / r3
    dU = {
        "nu": (((-(r2x3 * dr_nu)) / r6) * tau3 + (ds["nu"] * m6s) * ir3) * (-Ab),
        "L": (-Ab) * (((-(dr_L * r2x3)) / r6) * tau3 + (ds["L"] * m6s) * ir3),
        "q1": (-Ab) * ((ds["q1"] * m6s) * ir3),
        "q2": ((ds["q2"] * m6s) * ir3) * (-Ab),
        "p1": (((-(dr_p1 * r2x3)) / r6) * tau3 + (ds["p1"] * m6s) * ir3) * (-Ab),
        "p2": (((-(dr_p2 * r2x3)) / r6) * tau3 + (m6s * ds["p2"]) * ir3) * (-Ab),
    }

    dh = {
        "nu": ((dc_nu * c - (tr * dr_nu) * U) - dU["nu"] * r2) / h,
        "L": (-((dr_L * tr) * U) - dU["L"] * r2) / h,
        "q1": (-(dU["q1"] * r2)) / h,
        "q2": (-(dU["q2"] * r2)) / h,
        "p1": ((c * dc_p1 - (dr_p1 * tr) * U) - dU["p1"] * r2) / h,
        "p2": ((c * dc_p2 - (dr_p2 * tr) * U) - dU["p2"] * r2) / h,
    }

    r3h = r3 * h
    r3h2 = r3h * r3h
    sQ = s * Qminus
    ir3h = 1.0 / r3h
    A3 = Ab * 3.0
    dk = {
        "nu": (((-(dh["nu"] * r3 + (r2x3 * dr_nu) * h)) / r3h2) * sQ + (Qminus * ds["nu"]) * ir3h)
        * A3,
        "L": (((-(dh["L"] * r3 + (dr_L * r2x3) * h)) / r3h2) * sQ + (Qminus * ds["L"]) * ir3h) * A3,
        "p1": (((-(dh["p1"] * r3 + (dr_p1 * r2x3) * h)) / r3h2) * sQ + (ds["p1"] * Qminus) * ir3h)
        * A3,
        "p2": (((-((dr_p2 * r2x3) * h + dh["p2"] * r3)) / r3h2) * sQ + (ds["p2"] * Qminus) * ir3h)
        * A3,
    }
    for k, q in (("q1", q1), ("q2", q2)):
        dk[k] = ((s * (-2.0 * q) + Qminus * ds[k]) * ir3h + ((-(dh[k] * r3)) / r3h2) * sQ) * A3

    r4 = r2 * r2
    dir2 = {"nu": (-(tr * dr_nu)) / r4}
    for k, dr in (("L", dr_L), ("p1", dr_p1), ("p2", dr_p2)):
        dir2[k] = (-(dr * tr)) / r4

    ir2 = 1.0 / r2
    hc = h - c
    dS = {
        "nu": (dh["nu"] - dc_nu) * ir2 + dir2["nu"] * hc,
        "L": dh["L"] * ir2 + dir2["L"] * hc,
        "q1": dh["q1"] * ir2,
        "q2": dh["q2"] * ir2,
        "p1": (dh["p1"] - dc_p1) * ir2 + dir2["p1"] * hc,
        "p2": (dh["p2"] - dc_p2) * ir2 + hc * dir2["p2"],
    }

    dw = {k: s * dk[k] + ds[k] * kappa for k in ("nu", "L", "q1", "p1", "p2")}
    dw["q2"] = dk["q2"] * s + ds["q2"] * kappa
    dd = {k: dS[k] - dw[k] for k in COLUMNS}

    a2 = a * a
    Pac = Pa * ic
    Pbc = Pb * ic
    Lamc = Lam * ic
    om = 1.0 - r / a
    Yr = Y / r
    Xr = X / r

    row_q1 = [Yr * (-dk[k]) - dYr[k] * kappa if k in dYr else Yr * (-dk[k]) for k in COLUMNS]
    row_q2 = [(-dk[k]) * Xr - dXr[k] * kappa if k in dXr else (-dk[k]) * Xr for k in COLUMNS]

    row_p1 = [
        (dS["nu"] - dw["nu"]) * p2
        - (((dX_nu) / a - (X / a2) * da_nu) * ic + Pa * dic_nu) * U
        - dU["nu"] * Pac,
        dd["L"] * p2 - (((dX_L) / a) * ic) * U - dU["L"] * Pac,
        dd["q1"] * p2 - dU["q1"] * Pac,
        dd["q2"] * p2 - dU["q2"] * Pac,
        dd["p1"] * p2 - (((dX_p1) / a) * ic + dic_p1 * Pa) * U - dU["p1"] * Pac,
        ((S - w) + p2 * (dS["p2"] - dw["p2"]))
        - (dic_p2 * Pa + ((dX_p2) / a + 2.0) * ic) * U
        - Pac * dU["p2"],
    ]

    row_p2 = [
        (((dY_nu) / a - (Y / a2) * da_nu) * ic + Pb * dic_nu) * U
        + (dw["nu"] - dS["nu"]) * p1
        + Pbc * dU["nu"],
        (((dY_L) / a) * ic) * U + (dw["L"] - dS["L"]) * p1 + dU["L"] * Pbc,
        (dw["q1"] - dS["q1"]) * p1 + dU["q1"] * Pbc,
        (dw["q2"] - dS["q2"]) * p1 + dU["q2"] * Pbc,
        (((dY_p1) / a + 2.0) * ic + Pb * dic_p1) * U
        + ((dw["p1"] - dS["p1"]) * p1 + (w - S))
        + dU["p1"] * Pbc,
        (dw["p2"] - dS["p2"]) * p1 + (((dY_p2) / a) * ic + Pb * dic_p2) * U + Pbc * dU["p2"],
    ]

    row_L = [
        ((1.0 + dS["nu"]) - dw["nu"])
        - ((((r / a2) * da_nu + (-dr_nu) / a) * alpha) * ic + dic_nu * Lam) * U
        - dU["nu"] * Lamc,
        dd["L"] - ((-((dr_L * alpha) / a)) * ic) * U - dU["L"] * Lamc,
        dd["q1"] - dU["q1"] * Lamc,
        dd["q2"] - dU["q2"] * Lamc,
        dd["p1"]
        - (((dial_p1 + dal_p1 * om) - (dr_p1 * alpha) / a) * ic + dic_p1 * Lam) * U
        - dU["p1"] * Lamc,
        (dS["p2"] - dw["p2"])
        - (((dial_p2 + om * dal_p2) - (alpha * dr_p2) / a) * ic + Lam * dic_p2) * U
        - Lamc * dU["p2"],
    ]

    return y_norm, rates, [row_q1, row_q2, row_p1, row_p2, row_L]
