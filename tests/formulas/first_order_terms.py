"""First-order J2 terms of a GEqOE state: the rates of (q1, q2, p1, p2, L) and their
partial derivatives, in the kernel's grouping."""

from formulas import FIVE_THIRDS, FOUR_THIRDS, MINUS_TWO_THIRDS, THIRD, TWO_THIRDS, time_unit
from formulas.kepler import reduce_and_solve

# Column order of the rate Jacobian (differs from the state order).
COLUMNS = ("nu", "L", "q1", "q2", "p1", "p2")


def first_order_terms(xp, y, J2, Re, mu):
    """Six columns of GEqOE states in physical units -> 41 columns: the normalised state
    (nu_bar, q1, q2, p1, p2, reduced L), the rates (q1, q2, p1, p2, L) per normalised
    time, and the 5x6 rate Jacobian row by row in that order, its columns in the order
    COLUMNS, the nu column a derivative with respect to nu_bar = nu*T."""
    nu, q1, q2, p1, p2, L = y
    T = time_unit(xp, Re, mu)
    mu_n = 1.0
    Ab = J2 * 0.5
    lams, Ks = reduce_and_solve(xp, L, p1, p2)

    def state(nu, q1, q2, p1, p2, lam, K):
        # ---- forward ----
        nub = nu * T
        q1s = q1 * q1
        q2s = q2 * q2
        p2s = p2 * p2
        p1s = p1 * p1
        beta = xp.sqrt(1.0 - (p1s + p2s))
        sK = xp.sin(K)
        cK = xp.cos(K)
        alpha = xp.div(1.0, 1.0 + beta)
        a = xp.pow(xp.div(mu_n, nub * nub), THIRD)

        A1 = 1.0 - p1s * alpha
        pi_a = (p1 * alpha) * p2
        x_hat = (A1 * cK + sK * pi_a) - p2
        X = x_hat * a
        A2 = 1.0 - p2s * alpha
        y_hat = (A2 * sK + pi_a * cK) - p1
        Y = y_hat * a

        Dk = (1.0 - p1 * sK) - cK * p2
        r = Dk * a
        c = beta * xp.pow(xp.div(mu_n * mu_n, nub), THIRD)

        F = (q2 * Y - q1 * X) * 2.0
        Qplus = (1.0 + q1s) + q2s
        G = Qplus * r
        s = xp.div(F, G)

        r2 = r * r
        r3 = r * r2
        tau3 = 1.0 - (3.0 * s) * s
        U = xp.div(-Ab, r3) * tau3
        h = xp.sqrt(c * c - ((r + r) * r) * U)

        Qminus = (1.0 - q1s) - q2s
        kappa = (xp.div(Ab * 3.0, r3 * h) * s) * Qminus

        ic = xp.div(1.0, c)
        Pa = xp.div(X, a) + (p2 + p2)
        Pb = xp.div(Y, a) + p1 * 2.0
        S = xp.div(h - c, r2)
        w = s * kappa
        Lam = (1.0 - xp.div(r, a)) * alpha + xp.div(1.0, alpha)

        q1dot = xp.div(Y, r) * (-kappa)
        q2dot = xp.div(X, r) * (-kappa)
        p1dot = (S - w) * p2 - (Pa * ic) * U
        p2dot = (w - S) * p1 + (Pb * ic) * U
        Ldot = ((S + nub) - w) - (Lam * ic) * U

        rates = [q1dot, q2dot, p1dot, p2dot, Ldot]

        # ---- partials; dX_y means d(quantity X)/d(element y) ----
        mu13 = xp.pow(mu_n, THIRD)
        nu53 = xp.pow(nub, FIVE_THIRDS)
        mu23 = xp.pow(mu_n, TWO_THIRDS)
        nu43 = xp.pow(nub, FOUR_THIRDS)
        nu13 = xp.pow(nub, THIRD)

        ib = xp.div(1.0, beta)
        dbeta_p1 = (-p1) * ib
        dbeta_p2 = ib * (-p2)

        da_nu = xp.div(mu13 * MINUS_TWO_THIRDS, nu53)

        dc_nu = xp.div(mu23 * (-beta), nu43 * 3.0)
        dc_p1 = xp.div(mu23, nu13) * dbeta_p1
        dc_p2 = xp.div(mu23, nu13) * dbeta_p2

        c2 = c * c
        dic_nu = xp.div(-dc_nu, c2)
        dic_p1 = xp.div(-dc_p1, c2)
        dic_p2 = xp.div(-dc_p2, c2)

        iD = xp.div(1.0, Dk)
        dr_L = (iD * (-(p1 * cK)) + iD * (sK * p2)) * a
        dK_p1 = xp.div(cK, cK * p2 + (p1 * sK - 1.0))
        dr_p1 = ((-sK - (p1 * cK) * dK_p1) + (sK * p2) * dK_p1) * a
        dK_p2 = xp.div(sK, Dk)
        dr_p2 = (((-(p1 * cK)) * dK_p2 - cK) + (sK * p2) * dK_p2) * a
        dr_nu = Dk * da_nu

        dal_p1 = xp.div(-dbeta_p1, (1.0 + beta) * (1.0 + beta))
        dial_p1 = xp.div(-dal_p1, alpha * alpha)
        dal_p2 = xp.div(-dbeta_p2, (1.0 + beta) * (1.0 + beta))
        dial_p2 = xp.div(-dal_p2, alpha * alpha)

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

        ir = xp.div(1.0, r)
        dXr = {}
        for k, dX, dr in (
            ("nu", dX_nu, dr_nu),
            ("p1", dX_p1, dr_p1),
            ("p2", dX_p2, dr_p2),
            ("L", dX_L, dr_L),
        ):
            dXr[k] = dX * ir + X * xp.div(-dr, r2)
        dYr = {}
        for k, dY, dr in (("nu", dY_nu, dr_nu), ("p1", dY_p1, dr_p1), ("p2", dY_p2, dr_p2)):
            dYr[k] = dY * ir + xp.div(-dr, r2) * Y
        dYr["L"] = ir * dY_L + xp.div(-dr_L, r2) * Y

        iG = xp.div(1.0, G)
        G2 = G * G
        tr = r + r
        ds = {}
        for k, dX, dY, dr in (("nu", dX_nu, dY_nu, dr_nu), ("L", dX_L, dY_L, dr_L)):
            ds[k] = ((q2 * dY - dX * q1) * 2.0) * iG + xp.div(-(Qplus * dr), G2) * F
        for k, dX, dY, dr in (("p1", dX_p1, dY_p1, dr_p1), ("p2", dX_p2, dY_p2, dr_p2)):
            ds[k] = ((dY * q2 - dX * q1) * 2.0) * iG + xp.div(-(Qplus * dr), G2) * F
        ds["q1"] = xp.div(-(q1 * tr), G2) * F + ((-2.0) * X) * iG
        ds["q2"] = xp.div(-(tr * q2), G2) * F + (Y * 2.0) * iG

        r2x3 = 3.0 * r2
        r6 = r3 * r3
        m6s = s * (-6.0)
        ir3 = xp.div(1.0, r3)
        dU = {
            "nu": (xp.div(-(r2x3 * dr_nu), r6) * tau3 + (ds["nu"] * m6s) * ir3) * (-Ab),
            "L": (-Ab) * (xp.div(-(dr_L * r2x3), r6) * tau3 + (ds["L"] * m6s) * ir3),
            "q1": (-Ab) * ((ds["q1"] * m6s) * ir3),
            "q2": ((ds["q2"] * m6s) * ir3) * (-Ab),
            "p1": (xp.div(-(dr_p1 * r2x3), r6) * tau3 + (ds["p1"] * m6s) * ir3) * (-Ab),
            "p2": (xp.div(-(dr_p2 * r2x3), r6) * tau3 + (m6s * ds["p2"]) * ir3) * (-Ab),
        }

        dh = {
            "nu": xp.div((dc_nu * c - (tr * dr_nu) * U) - dU["nu"] * r2, h),
            "L": xp.div(-((dr_L * tr) * U) - dU["L"] * r2, h),
            "q1": xp.div(-(dU["q1"] * r2), h),
            "q2": xp.div(-(dU["q2"] * r2), h),
            "p1": xp.div((c * dc_p1 - (dr_p1 * tr) * U) - dU["p1"] * r2, h),
            "p2": xp.div((c * dc_p2 - (dr_p2 * tr) * U) - dU["p2"] * r2, h),
        }

        r3h = r3 * h
        r3h2 = r3h * r3h
        sQ = s * Qminus
        ir3h = xp.div(1.0, r3h)
        A3 = Ab * 3.0
        dk = {
            "nu": (
                xp.div(-(dh["nu"] * r3 + (r2x3 * dr_nu) * h), r3h2) * sQ
                + (Qminus * ds["nu"]) * ir3h
            )
            * A3,
            "L": (
                xp.div(-(dh["L"] * r3 + (dr_L * r2x3) * h), r3h2) * sQ + (Qminus * ds["L"]) * ir3h
            )
            * A3,
            "p1": (
                xp.div(-(dh["p1"] * r3 + (dr_p1 * r2x3) * h), r3h2) * sQ
                + (ds["p1"] * Qminus) * ir3h
            )
            * A3,
            "p2": (
                xp.div(-((dr_p2 * r2x3) * h + dh["p2"] * r3), r3h2) * sQ
                + (ds["p2"] * Qminus) * ir3h
            )
            * A3,
        }
        for k, q in (("q1", q1), ("q2", q2)):
            dk[k] = (
                (s * (-2.0 * q) + Qminus * ds[k]) * ir3h + xp.div(-(dh[k] * r3), r3h2) * sQ
            ) * A3

        r4 = r2 * r2
        dir2 = {"nu": xp.div(-(tr * dr_nu), r4)}
        for k, dr in (("L", dr_L), ("p1", dr_p1), ("p2", dr_p2)):
            dir2[k] = xp.div(-(dr * tr), r4)

        ir2 = xp.div(1.0, r2)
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
        om = 1.0 - xp.div(r, a)
        Yr = xp.div(Y, r)
        Xr = xp.div(X, r)

        row_q1 = [Yr * (-dk[k]) - dYr[k] * kappa if k in dYr else Yr * (-dk[k]) for k in COLUMNS]
        row_q2 = [(-dk[k]) * Xr - dXr[k] * kappa if k in dXr else (-dk[k]) * Xr for k in COLUMNS]

        row_p1 = [
            (dS["nu"] - dw["nu"]) * p2
            - ((xp.div(dX_nu, a) - xp.div(X, a2) * da_nu) * ic + Pa * dic_nu) * U
            - dU["nu"] * Pac,
            dd["L"] * p2 - (xp.div(dX_L, a) * ic) * U - dU["L"] * Pac,
            dd["q1"] * p2 - dU["q1"] * Pac,
            dd["q2"] * p2 - dU["q2"] * Pac,
            dd["p1"] * p2 - (xp.div(dX_p1, a) * ic + dic_p1 * Pa) * U - dU["p1"] * Pac,
            ((S - w) + p2 * (dS["p2"] - dw["p2"]))
            - (dic_p2 * Pa + (xp.div(dX_p2, a) + 2.0) * ic) * U
            - Pac * dU["p2"],
        ]

        row_p2 = [
            ((xp.div(dY_nu, a) - xp.div(Y, a2) * da_nu) * ic + Pb * dic_nu) * U
            + (dw["nu"] - dS["nu"]) * p1
            + Pbc * dU["nu"],
            (xp.div(dY_L, a) * ic) * U + (dw["L"] - dS["L"]) * p1 + dU["L"] * Pbc,
            (dw["q1"] - dS["q1"]) * p1 + dU["q1"] * Pbc,
            (dw["q2"] - dS["q2"]) * p1 + dU["q2"] * Pbc,
            ((xp.div(dY_p1, a) + 2.0) * ic + Pb * dic_p1) * U
            + ((dw["p1"] - dS["p1"]) * p1 + (w - S))
            + dU["p1"] * Pbc,
            (dw["p2"] - dS["p2"]) * p1 + (xp.div(dY_p2, a) * ic + Pb * dic_p2) * U + Pbc * dU["p2"],
        ]

        row_L = [
            ((1.0 + dS["nu"]) - dw["nu"])
            - (((xp.div(r, a2) * da_nu + xp.div(-dr_nu, a)) * alpha) * ic + dic_nu * Lam) * U
            - dU["nu"] * Lamc,
            dd["L"] - ((-xp.div(dr_L * alpha, a)) * ic) * U - dU["L"] * Lamc,
            dd["q1"] - dU["q1"] * Lamc,
            dd["q2"] - dU["q2"] * Lamc,
            dd["p1"]
            - (((dial_p1 + dal_p1 * om) - xp.div(dr_p1 * alpha, a)) * ic + dic_p1 * Lam) * U
            - dU["p1"] * Lamc,
            (dS["p2"] - dw["p2"])
            - (((dial_p2 + om * dal_p2) - xp.div(alpha * dr_p2, a)) * ic + Lam * dic_p2) * U
            - Lamc * dU["p2"],
        ]
        return (nub, q1, q2, p1, p2, lam, *rates) + tuple(row_q1 + row_q2 + row_p1 + row_p2 + row_L)

    return xp.lanes(state, nu, q1, q2, p1, p2, lams, Ks, outputs=41)
