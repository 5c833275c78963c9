"""Longitude reduction and the whole-batch Newton solve of the generalised Kepler
equation L = K + p1 cos K - p2 sin K, and the safeguarded solve of the functions that
solve it on the way (a bracketed root where the Newton sweeps cannot converge)."""

import sys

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


def kepler_sweeps(xp, Lr, p1, p2, tol=DEFAULT_TOL, max_iter=DEFAULT_MAX_ITER):
    """Newton sweeps over the whole batch until one sweep converges for every element:
    the K of that sweep, or None when max_iter sweeps do not converge.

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
    return None


def not_converged(max_iter=DEFAULT_MAX_ITER):
    return KeplerNotConverged(
        f"Newton-Raphson solver failed to converge within {max_iter} iterations in solve_kep_gen."
    )


def solve_kepler(xp, Lr, p1, p2, tol=DEFAULT_TOL, max_iter=DEFAULT_MAX_ITER):
    """kepler_sweeps, raising KeplerNotConverged where they do not converge."""
    K = kepler_sweeps(xp, Lr, p1, p2, tol, max_iter)
    if K is None:
        raise not_converged(max_iter)
    return K


def bracketed_root(xp, Lr, p1, p2):
    """The root of one bound equation (p1**2 + p2**2 < 1) by Newton steps kept inside
    the bracket [Lr - 2, Lr + 2], which holds the root with residuals of both signs:
    Newton's step where it stays inside and is under half the step before last, else
    the midpoint; the first iterate whose residual is within 4 eps (|Lr| + |K| + 1),
    or, when the bracket closes on adjacent doubles first, the iterate of least
    residual."""
    lo = Lr - 2.0
    hi = Lr + 2.0
    step_before = hi - lo
    step_last = step_before
    K = Lr
    best, best_f = K, float("inf")
    for _ in range(240):
        s = xp.sin(K)
        c = xp.cos(K)
        f = ((Lr - K) - p1 * c) + p2 * s
        d = (p1 * s - 1.0) + p2 * c
        if abs(f) < best_f:
            best, best_f = K, abs(f)
        if abs(f) <= 4.0 * sys.float_info.epsilon * ((abs(Lr) + abs(K)) + 1.0):
            return K
        if f > 0.0:
            lo = K
        else:
            hi = K
        q = xp.div(f, d)
        nxt = K - q
        step_before = step_last
        if lo < nxt < hi and abs(2.0 * f) <= abs(step_before * d):
            step_last = q
        else:
            step_last = 0.5 * (hi - lo)
            nxt = lo + step_last
        if not lo < nxt < hi:
            break
        K = nxt
    return best


def solve_kepler_safeguarded(xp, Lr, p1, p2):
    """The solve of every function that solves the equation on the way: the batch's
    sweeps where they converge; else the elements that converge alone are swept again
    as one batch (each keeps its K from alone if that batch does not converge either)
    and the others, which must be inside the elliptic domain or the solve raises
    KeplerNotConverged, get bracketed_root().

    The columns are sequences of floats here (the IEEE backend): the fallback works
    element by element."""
    K = kepler_sweeps(xp, Lr, p1, p2)
    if K is not None:
        return K
    n = len(Lr)
    alone = [kepler_sweeps(xp, [Lr[i]], [p1[i]], [p2[i]]) if n > 1 else None for i in range(n)]
    if any(a is None and not p1[i] * p1[i] + p2[i] * p2[i] < 1.0 for i, a in enumerate(alone)):
        raise not_converged()
    index = [i for i in range(n) if alone[i] is not None]
    together = kepler_sweeps(
        xp, [Lr[i] for i in index], [p1[i] for i in index], [p2[i] for i in index]
    )
    K = [None] * n
    for j, i in enumerate(index):
        K[i] = together[j] if together is not None else alone[i][0]
    for i in range(n):
        if alone[i] is None:
            K[i] = bracketed_root(xp, Lr[i], p1[i], p2[i])
    return K


def reduce_and_solve(xp, L, p1, p2):
    """Reduced longitudes and the K solved from them in one safeguarded batch solve."""
    lam = xp.lanes(lambda x: reduce_longitude(xp, x), L)
    return lam, solve_kepler_safeguarded(xp, lam, p1, p2)
