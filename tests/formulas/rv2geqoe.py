"""Cartesian state -> GEqOE (nu, q1, q2, p1, p2, L), in the conversion kernel's grouping."""

from formulas import THIRD, time_unit


def rv2geqoe(xp, y, J2, Re, mu):
    """Six columns (x, y, z, vx, vy, vz) -> six columns (nu, q1, q2, p1, p2, L)."""
    T = time_unit(xp, Re, mu)
    fr = xp.div(1.0, Re)
    fv = xp.div(T, Re)
    fn = xp.div(1.0, T)
    k = -(J2 * 0.5)

    def state(s0, s1, s2, s3, s4, s5):
        rx = s0 * fr
        ry = s1 * fr
        rz = s2 * fr
        vx = s3 * fv
        vy = s4 * fv
        vz = s5 * fv

        r2 = (rx * rx + ry * ry) + rz * rz
        r = xp.sqrt(r2)
        ir = xp.div(1.0, r)
        rdot = ((rx * vx + ry * vy) + rz * vz) * ir
        ux = rx * ir
        uy = ry * ir
        uz = rz * ir
        v2 = (vx * vx + vy * vy) + vz * vz

        U = (1.0 - 3.0 * uz * uz) * xp.div(k, r * r2)
        E = (v2 * 0.5 - ir) + U
        nut = xp.pow(E * (-2.0), 1.5)

        hx = ry * vz - rz * vy
        hy = rz * vx - rx * vz
        hz = rx * vy - ry * vx
        h2 = (hx * hx + hy * hy) + hz * hz
        h = xp.sqrt(h2)
        ih = xp.div(1.0, h)
        hhx = hx * ih
        hhy = hy * ih
        hhz = hz * ih

        tx = uz * hhy - uy * hhz
        ty = ux * hhz - uz * hhx
        tz = uy * hhx - ux * hhy

        m = xp.div(1.0, hhz + 1.0)
        q1 = hhx * m
        q2 = (-hhy) * m

        Di = xp.div(1.0, q2 * q2 + (q1 * q1 + 1.0))
        sq = q1 * q2 + q1 * q2
        eX = (((1.0 - q1 * q1) + q2 * q2) * Di, sq * Di, ((-2.0) * q1) * Di)
        eY = (sq * Di, ((q1 * q1 + 1.0) - q2 * q2) * Di, (q2 + q2) * Di)

        dr = r2 + r2
        c = xp.sqrt((xp.div(h2, dr) + U) * dr)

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

        beta = xp.sqrt((1.0 - p1 * p1) - p2 * p2)
        alpha = xp.div(1.0, beta + 1.0)

        a = xp.pow(xp.div(1.0, nut * nut), THIRD)
        iab = xp.div(1.0, beta * a)

        pa = (p1 * alpha) * p2
        C = ((1.0 - (p2 * p2) * alpha) * X - Y * pa) * iab + p2
        S = ((1.0 - (p1 * p1) * alpha) * Y - pa * X) * iab + p1
        K = xp.atan2(S, C)
        L = (p1 * X - Y * p2) * iab + K

        return (nut * fn, q1, q2, p1, p2, L)

    return xp.lanes(state, *y, outputs=6)
