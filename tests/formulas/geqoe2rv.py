"""GEqOE -> Cartesian position and velocity, in the conversion kernel's grouping."""

from formulas import THIRD, time_unit
from formulas.kepler import reduce_and_solve


def geqoe2rv(xp, eq, J2, Re, mu):
    """Six columns (nu, q1, q2, p1, p2, L) -> six columns (x, y, z, vx, vy, vz); the
    longitudes are reduced and solved for K in one batch."""
    nu, q1, q2, p1, p2, L = eq
    T = time_unit(xp, Re, mu)
    _, Ks = reduce_and_solve(xp, L, p1, p2)
    k = -(J2 * 0.5)
    iT = xp.div(1.0, T)
    fv = iT * Re

    def state(nu, q1, q2, p1, p2, K):
        nut = nu * T
        sK = xp.sin(K)
        cK = xp.cos(K)

        Di = xp.div(1.0, (q1 * q1 + 1.0) + q2 * q2)
        s = q1 * q2 + q1 * q2
        ex = (((1.0 - q1 * q1) + q2 * q2) * Di, s * Di, (q1 * (-2.0)) * Di)
        ey = (s * Di, ((q1 * q1 + 1.0) - q2 * q2) * Di, (q2 + q2) * Di)

        beta = xp.sqrt(1.0 - (p1 * p1 + p2 * p2))
        alpha = xp.div(1.0, beta + 1.0)
        a = xp.pow(xp.div(1.0, nut * nut), THIRD)
        pa = (p1 * alpha) * p2

        X = (((1.0 - (p1 * p1) * alpha) * cK + pa * sK) - p2) * a
        Y = (((1.0 - (p2 * p2) * alpha) * sK + pa * cK) - p1) * a

        rx = X * ex[0] + Y * ey[0]
        ry = X * ex[1] + Y * ey[1]
        rz = ex[2] * X + ey[2] * Y

        r = ((1.0 - p1 * sK) - p2 * cK) * a
        ir = xp.div(1.0, r)
        rdot = (p2 * sK - p1 * cK) * (xp.sqrt(a) * ir)
        xr = X * ir
        yr = Y * ir
        c = xp.pow(xp.div(1.0, nut), THIRD) * beta
        zr = rz * ir
        U = xp.div(k, (r * r) * r) * (1.0 - 3.0 * zr * zr)
        h = xp.sqrt(c * c - U * (r * (r + r)))
        hr = ir * h

        Xd = rdot * xr - yr * hr
        Yd = rdot * yr + xr * hr
        vx = Xd * ex[0] + Yd * ey[0]
        vy = Xd * ex[1] + Yd * ey[1]
        vz = ex[2] * Xd + ey[2] * Yd
        return (rx * Re, ry * Re, rz * Re, vx * fv, vy * fv, vz * fv)

    return xp.lanes(state, nu, q1, q2, p1, p2, Ks, outputs=6)
