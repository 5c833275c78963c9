"""Longitude reduction and the whole-batch Newton solve of the generalised Kepler
equation L = K + p1 cos K - p2 sin K."""

from formulas import TWO_PI

DEFAULT_TOL = 1e-14
DEFAULT_MAX_ITER = 1000
DERIVATIVE_FLOOR = 1e-15


class KeplerNotConverged(RuntimeError):
    pass


def reduce_longitude(xp, L):
    """Exact remainder of L by the double 2*pi (sign of L), moved up by 2*pi if below 0."""
    lam = xp.fmod(L, TWO_PI)
    return xp.where(lam < 0.0, lam + TWO_PI, lam)


def solve_kepler(xp, Lr, p1, p2, tol=DEFAULT_TOL, max_iter=DEFAULT_MAX_ITER):
    """Newton sweeps over the whole batch until one sweep converges for every element.

    Every sweep updates every element, so the sweep count (and the last bits of an
    element that converged early) depends on the slowest element of the batch. An
    element counts as converged unless |step| >= tol, so a NaN step does not hold the
    batch back.
    """

    def newton_step(Lr, p1, p2, K):
        s = xp.sin(K)
        c = xp.cos(K)
        f = ((Lr - K) - p1 * c) + p2 * s
        d = (p1 * s - 1.0) + p2 * c
        step = xp.where(DERIVATIVE_FLOOR > abs(d), xp.div(-f, DERIVATIVE_FLOOR), xp.div(-f, d))
        return K + step, abs(step) >= tol

    K = Lr
    for _ in range(max_iter):
        K, moving = xp.lanes(newton_step, Lr, p1, p2, K, outputs=2)
        if not xp.any_true(moving):
            return K
    raise KeplerNotConverged(
        f"Newton-Raphson solver failed to converge within {max_iter} iterations in solve_kep_gen."
    )


def reduce_and_solve(xp, L, p1, p2):
    """Reduced longitudes and the K solved from them in one batch solve."""
    lam = xp.lanes(lambda x: reduce_longitude(xp, x), L)
    return lam, solve_kepler(xp, lam, p1, p2)
