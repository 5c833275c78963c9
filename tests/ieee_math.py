"""IEEE-faithful scalar maths for the pure-Python reference evaluations.

Python floats are IEEE doubles and CPython never fuses a multiply and an add, so a
formula evaluated here operation by operation gives the bits a compiled kernel must
reproduce. Transcendentals come from the C maths library through `math` (never NumPy
ufuncs). Where Python raises instead of returning the IEEE result (division by zero,
domain and range errors), these wrappers return what C returns, so degenerate states
can be compared bit for bit too.
"""

import math

TWO_PI = 6.283185307179586
THIRD = 0.3333333333333333
DEFAULT_TOL = 1e-14
DEFAULT_MAX_ITER = 1000
DERIVATIVE_FLOOR = 1e-15


def div(a, b):
    """a / b with IEEE semantics for a zero divisor."""
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)


def sqrt(x):
    return math.nan if x < 0.0 else math.sqrt(x)


def pow_(x, y):
    """C pow: NaN for a negative base with a fractional exponent, inf on overflow."""
    try:
        return math.pow(x, y)
    except ValueError:
        if x == 0.0 and y < 0.0:
            return math.inf
        return math.nan
    except OverflowError:
        return math.inf


def sin(x):
    return math.nan if math.isinf(x) else math.sin(x)


def cos(x):
    return math.nan if math.isinf(x) else math.cos(x)


def fmod(x, y):
    return math.nan if math.isinf(x) else math.fmod(x, y)


def reduce_longitude(L):
    """Exact remainder of L by the double 2*pi (sign of L), moved up by 2*pi if below 0."""
    lam = fmod(L, TWO_PI)
    if lam < 0.0:
        lam = lam + TWO_PI
    return lam


class KeplerNotConverged(RuntimeError):
    pass


def solve_kepler(Lr, p1, p2, tol=DEFAULT_TOL, max_iter=DEFAULT_MAX_ITER):
    """Newton sweeps over the whole batch until one sweep converges for every element.

    Every sweep updates every element, so the sweep count (and the last bits of an
    element that converged early) depends on the slowest element of the batch.
    """
    K = [float(x) for x in Lr]
    for _ in range(max_iter):
        all_small = True
        for i in range(len(K)):
            s = sin(K[i])
            c = cos(K[i])
            f = ((Lr[i] - K[i]) - p1[i] * c) + p2[i] * s
            d = (p1[i] * s - 1.0) + p2[i] * c
            step = div(-f, DERIVATIVE_FLOOR) if DERIVATIVE_FLOOR > abs(d) else div(-f, d)
            K[i] = K[i] + step
            if abs(step) >= tol:
                all_small = False
        if all_small:
            return K
    raise KeplerNotConverged(
        f"Newton-Raphson solver failed to converge within {max_iter} iterations in solve_kep_gen."
    )


def matmul(A, B):
    """6x6 product with every sum started at 0.0 and taken in increasing index."""
    out = [[0.0] * 6 for _ in range(6)]
    for i in range(6):
        for j in range(6):
            s = 0.0
            for m in range(6):
                s += A[i][m] * B[m][j]
            out[i][j] = s
    return out


def chained(J, phi, P):
    """(J . phi) . P as plain floats, the inner product formed first."""
    return matmul(matmul(J, phi), P)
