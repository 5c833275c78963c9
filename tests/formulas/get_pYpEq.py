"""Analytic Jacobian d(Cartesian)/d(GEqOE), in the Jacobian kernel's own grouping.

That kernel rebuilds the state in its own grouping (for example 1 - alpha*(p1*p1),
r as the length of the rebuilt position): only the longitude reduction and the Kepler
solve are shared with the conversion.
"""

from formulas import THIRD, time_unit
from formulas.kepler import reduce_and_solve


def dot3(G, d):
    return (G[0] * d[0] + G[1] * d[1]) + G[2] * d[2]


def get_pYpEq(xp, eq, J2, Re, mu):
    """Six columns (nu, q1, q2, p1, p2, L) -> 36 columns, the 6x6 Jacobians row by row
    (rows x .. vz, columns nu .. L)."""
    nu, q1, q2, p1, p2, L = eq
    T = time_unit(xp, Re, mu)
    iT = xp.div(1.0, T)
    hJ = J2 * 0.5
    k = -hJ
    _, Ks = reduce_and_solve(xp, L, p1, p2)

    def state(nu, q1, q2, p1, p2, K):
        sK = xp.sin(K)
        cK = xp.cos(K)

        # Rebuilt state.
        D = (1.0 + q1 * q1) + q2 * q2
        Di = xp.div(1.0, D)
        Di2 = Di + Di
        eX = (((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2, ((-2.0) * q1) * Di)
        eY = ((q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2)

        beta2 = 1.0 - (p1 * p1 + p2 * p2)
        beta = xp.sqrt(beta2)
        alpha = xp.div(1.0, 1.0 + beta)
        pa = (p1 * alpha) * p2

        nut = T * nu
        a = xp.pow(xp.div(1.0, nut * nut), THIRD)

        X = (((1.0 - alpha * (p1 * p1)) * cK + pa * sK) - p2) * a
        Y = (((1.0 - alpha * (p2 * p2)) * sK + pa * cK) - p1) * a

        rv = [eX[j] * X + eY[j] * Y for j in range(3)]
        r = xp.sqrt((rv[0] * rv[0] + rv[1] * rv[1]) + rv[2] * rv[2])
        ir = xp.div(1.0, r)
        u = [rv[j] * ir for j in range(3)]
        xr = ir * X
        yr = ir * Y

        sa = xp.sqrt(a)
        rdot = (p2 * sK - p1 * cK) * (sa * ir)
        inu = xp.div(1.0, nut)
        c = beta * xp.pow(inu, THIRD)

        r3 = (r * r) * r
        U = (1.0 - 3.0 * u[2] * u[2]) * xp.div(k, r3)
        h = xp.sqrt(c * c - ((r + r) * r) * U)
        hr = h * ir

        Xd = xr * rdot - yr * hr
        Yd = yr * rdot + xr * hr
        v = [eX[j] * Xd + eY[j] * Yd for j in range(3)]

        hv = (rv[1] * v[2] - rv[2] * v[1], rv[2] * v[0] - rv[0] * v[2], rv[0] * v[1] - rv[1] * v[0])
        hn = xp.sqrt((hv[0] * hv[0] + hv[1] * hv[1]) + hv[2] * hv[2])
        ihn = xp.div(1.0, hn)
        hh = [hv[j] * ihn for j in range(3)]

        t = (u[2] * hh[1] - u[1] * hh[2], u[0] * hh[2] - u[2] * hh[0], u[1] * hh[0] - u[0] * hh[1])

        # Position derivatives in normalised units, per element.
        nu3 = 3.0 * nut
        dnu = xp.div(-(r + r), nu3)
        d_nu = [u[j] * dnu for j in range(3)]

        m2D = xp.div(-2.0, D)
        p2D = -m2D
        d_q1 = [(t[j] * (q2 * r) + hh[j] * X) * m2D for j in range(3)]
        d_q2 = [(t[j] * (q1 * r) + hh[j] * Y) * p2D for j in range(3)]

        aln = xp.div(alpha * rdot, nut)
        ap2 = p2 * aln
        ap1 = aln * p1
        bba = beta2 * a
        aab = ((alpha * a) * beta) * ir
        rb = xp.div(r, bba) + aab

        Q1 = yr * a + ap2
        P1u = -Q1
        P1t = -(a * (xr + (rb * p2 + xp.div(X, bba))))
        d_p1 = [P1u * u[j] + t[j] * P1t for j in range(3)]

        P2u = ap1 - a * xr
        P2t = a * (yr + (rb * p1 + xp.div(Y, bba)))
        d_p2 = [P2u * u[j] + t[j] * P2t for j in range(3)]

        cr = c * ir
        d_L = [(u[j] * rdot + cr * t[j]) * inu for j in range(3)]

        # Gradient of the J2 potential.
        w15 = 1.0 - 5.0 * u[2] * u[2]
        dz = u[2] + u[2]
        fG = xp.div(3.0 * hJ, r3 * r)
        G = ((u[0] * w15 + 0.0 * dz) * fG, (u[1] * w15 + 0.0 * dz) * fG, (w15 * u[2] + dz) * fG)
        Gd_nu, Gd_q1, Gd_q2 = dot3(G, d_nu), dot3(G, d_q1), dot3(G, d_q2)
        Gd_p1, Gd_p2, Gd_L = dot3(G, d_p1), dot3(G, d_p2), dot3(G, d_L)

        # Velocity-row coefficients.
        ih = xp.div(1.0, h)
        rh = ih * r
        i3 = xp.div(1.0, nu3)
        Cnu = (xp.div(2.0, nu3) * U - Gd_nu) * rh
        Cq1 = Gd_q1 * (-rh)
        Cq2 = Gd_q2 * (-rh)

        ar = a * ir
        ba = xp.div(a, bba)
        sai = (sa * (alpha * ar)) * ir
        hc = xp.div(h - c, r * r)
        ch = xp.div(c - h, r * r)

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

        C5 = (Gd_L * r + xp.div(rdot + rdot, nut) * U) * (-ih)
        m1 = xp.div(-1.0, (r * r) * nut)

        J = [[0.0] * 6 for _ in range(6)]
        for j in range(3):
            W = u[j] * hr - rdot * t[j]
            J[j][0] = (d_nu[j] * Re) * T
            J[j][1] = d_q1[j] * Re
            J[j][2] = d_q2[j] * Re
            J[j][3] = d_p1[j] * Re
            J[j][4] = d_p2[j] * Re
            J[j][5] = d_L[j] * Re

            J[3 + j][0] = (Cnu * t[j] + v[j] * i3) * Re
            J[3 + j][1] = (((q2 * W - Xd * hh[j]) * p2D + t[j] * Cq1) * Re) * iT
            J[3 + j][2] = (((q1 * W - hh[j] * Yd) * m2D + t[j] * Cq2) * Re) * iT
            J[3 + j][3] = (
                (
                    (W * F1u + (t[j] * F1t + u[j] * F1r))
                    + ((F1w * u[j] + ap2 * t[j]) * hc + C1 * t[j])
                )
                * Re
            ) * iT
            J[3 + j][4] = (
                (
                    (W * F2u + (t[j] * F2t + F2r * u[j]))
                    + ((F2w * u[j] + ap1 * t[j]) * ch + C2 * t[j])
                )
                * Re
            ) * iT
            J[3 + j][5] = (
                ((C5 * t[j] + ((cr * u[j] + rdot * t[j]) * inu) * ch) + u[j] * m1) * Re
            ) * iT
        return [x for row in J for x in row]

    return xp.lanes(state, nu, q1, q2, p1, p2, Ks, outputs=36)
