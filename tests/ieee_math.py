"""IEEE-faithful scalar maths: the backend of the bit-for-bit reference evaluations.

Python floats are IEEE doubles and CPython never fuses a multiply and an add, so a
formula evaluated here operation by operation gives the bits a compiled kernel must
reproduce. Transcendentals come from the C maths library through `math` (never NumPy
ufuncs). Where Python raises instead of returning the IEEE result (division by zero,
domain and range errors), these wrappers return what C returns, so degenerate states
can be compared bit for bit too.

A column here is a list of Python floats, and lanes() runs a formula on one state after
the other (see the formulas package for the operations a backend provides).
"""

import math
import sys

from formulas import THIRD, TWO_PI, kepler  # noqa: F401 - part of this module's interface
from formulas.kepler import (  # noqa: F401 - part of this module's interface
    DEFAULT_MAX_ITER,
    DEFAULT_TOL,
    DERIVATIVE_FLOOR,
    KeplerNotConverged,
)

atan2 = math.atan2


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


def pow(x, y):  # noqa: A001 - the backend's name for C pow
    """C pow: NaN for a negative base with a fractional exponent; an infinity on
    overflow or for a zero base with a negative exponent, negative when the base is
    negative (or -0.0) and the exponent an odd integer."""
    try:
        return math.pow(x, y)
    except (ValueError, OverflowError):
        if x < 0.0 and y != math.floor(y):
            return math.nan
        odd = y == math.floor(y) and math.fmod(y, 2.0) != 0.0
        return math.copysign(math.inf, x) if odd else math.inf


pow_ = pow


def sin(x):
    return math.nan if math.isinf(x) else math.sin(x)


def cos(x):
    return math.nan if math.isinf(x) else math.cos(x)


def fmod(x, y):
    return math.nan if math.isinf(x) else math.fmod(x, y)


def where(cond, a, b):
    return a if cond else b


def any_true(flags):
    return True in flags


def lanes(fn, *columns, outputs=1):
    """fn on each state in turn (the i-th element of every column), its results
    regrouped into `outputs` columns (one column itself when outputs == 1)."""
    results = [fn(*values) for values in zip(*columns)]
    if outputs == 1:
        return results
    return tuple([r[k] for r in results] for k in range(outputs))


def floats(values):
    """A column of Python floats from any sequence of numbers."""
    return [float(x) for x in values]


_self = sys.modules[__name__]


def reduce_longitude(L):
    """Exact remainder of L by the double 2*pi (sign of L), moved up by 2*pi if below 0."""
    return kepler.reduce_longitude(_self, L)


def solve_kepler(Lr, p1, p2, tol=DEFAULT_TOL, max_iter=DEFAULT_MAX_ITER):
    """The batch Kepler solve on lists of floats; raises KeplerNotConverged."""
    return kepler.solve_kepler(_self, floats(Lr), floats(p1), floats(p2), tol, max_iter)


def solve_kepler_safeguarded(Lr, p1, p2):
    """The safeguarded solve of the functions that solve on the way, on lists of floats;
    raises KeplerNotConverged only outside the elliptic domain."""
    return kepler.solve_kepler_safeguarded(_self, floats(Lr), floats(p1), floats(p2))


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
