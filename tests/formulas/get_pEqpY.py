"""Analytic Jacobian d(GEqOE)/d(Cartesian), in the Jacobian kernel's own grouping.

That kernel groups several forward quantities differently from the conversion
(velocity factor as a product, q1/q2 as true quotients, beta^2 = 1 - (p1^2 + p2^2),
...), so nothing here is borrowed from the conversion formulas.
"""

from formulas import THIRD, time_unit


def get_pEqpY(xp, y, J2, Re, mu):
    """Six columns of Cartesian states -> 36 columns, the 6x6 Jacobians row by row
    (rows nu, q1, q2, p1, p2, L; columns x .. vz)."""
    T = time_unit(xp, Re, mu)
    fr = xp.div(1.0, Re)
    fi = fr * T
    k = -(J2 * 0.5)
    fc = xp.div(T, Re)
    fn = xp.div(1.0, Re * T)

    def state(s0, s1, s2, s3, s4, s5):
        rx = s0 * fr
        ry = s1 * fr
        rz = s2 * fr
        vx = s3 * fi
        vy = s4 * fi
        vz = s5 * fi

        r2 = (rx * rx + ry * ry) + rz * rz
        r = xp.sqrt(r2)
        ir = xp.div(1.0, r)
        v2 = (vx * vx + vy * vy) + vz * vz
        ux = rx * ir
        uy = ry * ir
        uz = rz * ir

        w13 = 1.0 - 3.0 * uz * uz
        U = xp.div(k, r2 * r) * w13
        E = (0.5 * v2 - ir) + U
        nut = xp.pow(E * (-2.0), 1.5)
        a = xp.pow(xp.div(1.0, nut * nut), THIRD)

        hx = ry * vz - rz * vy
        hy = rz * vx - rx * vz
        hz = rx * vy - ry * vx
        h2 = (hx * hx + hy * hy) + hz * hz
        h = xp.sqrt(h2)
        ih = xp.div(1.0, h)
        hh = (hx * ih, hy * ih, hz * ih)

        q1 = xp.div(hh[0], 1.0 + hh[2])
        q2 = xp.div(-hh[1], 1.0 + hh[2])

        D = (1.0 + q1 * q1) + q2 * q2
        Di = xp.div(1.0, D)
        Di2 = Di + Di
        eX = (((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2, ((-2.0) * q1) * Di)
        eY = ((q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2)

        X = (eX[0] * rx + eX[1] * ry) + eX[2] * rz
        Y = (eY[0] * rx + eY[1] * ry) + eY[2] * rz

        dr = r2 + r2
        c = xp.sqrt((xp.div(h2, dr) + U) * dr)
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
        beta = xp.sqrt(beta2)
        alpha = xp.div(1.0, 1.0 + beta)

        sa = xp.sqrt(a)
        gE = xp.div(-3.0, sa)

        m3 = (-3.0) * w13
        m6 = (-6.0) * uz
        kr4 = xp.div(k, ((r * r) * r) * r)
        G = (
            (m3 * ux + (0.0 - uz * ux) * m6) * kr4,
            (m3 * uy + (0.0 - uz * uy) * m6) * kr4,
            ((1.0 - uz * uz) * m6 + m3 * uz) * kr4,
        )

        cu = xp.div(nut * ((-3.0) * a), r2)

        eYv = (eY[0] * vx + eY[1] * vy) + eY[2] * vz
        eXv = (eX[0] * vx + eX[1] * vy) + eX[2] * vz
        dh = h + h

        A1 = xp.div(eYv * (-D), dh)
        B1 = xp.div(Y * D, dh)
        A2 = xp.div((-D) * eXv, dh)
        B2 = xp.div(D * X, dh)

        yr = ir * Y
        xr = ir * X
        kappa = 2.0 - xp.div(c, h)
        hcr = xp.div(h, c * r)
        ba = beta2 * a
        rba = xp.div(r, ba)
        rb = r + ba
        qv = q2 * eYv - q1 * eXv
        qr = Y * q2 - X * q1
        rc = xp.div(rdot, c)

        # (Pu, Pt, Ph, PG, Vu, Vt, Vh) for the rows p1, p2, L.
        cp1 = (
            xp.div(p1 + yr, r),
            (xp.div(X, a) + kappa * p2) * hcr,
            (p2 * qv) * ih,
            (r * (p1 + yr) + yr * ba) * rba,
            (-c) * xr,
            ((yr + yr) - X * rc) * h,
            ih * (p2 * qr),
        )
        cp2 = (
            xp.div(p2 + xr, r),
            (xp.div(Y, a) + kappa * p1) * hcr,
            (p1 * qv) * ih,
            (r * (p2 + xr) + xr * ba) * rba,
            yr * c,
            ((xr + xr) + rc * Y) * h,
            (p1 * qr) * ih,
        )
        cL = (
            (alpha * ba - beta * r) * xp.div(rdot, c * r),
            (xp.div(alpha, a) * (ba - r) + kappa) * hcr,
            qv * ih,
            (xp.div(rdot * r, c) * rb) * alpha,
            (xp.div(c, r) * alpha) * (r - ba) - xp.div(r + r, sa),
            (xp.div(rdot * h, c) * alpha) * rb,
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
        return [x for row in J for x in row]

    return xp.lanes(state, *y, outputs=36)
