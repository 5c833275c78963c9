"""The derivfast closed forms evaluated in IEEE doubles: the bitwise reference."""

import ieee_math
from formulas.derivatives import INVERSE, INVERSE_PARTIAL, PRODUCT, PRODUCT_PARTIAL


def inverse(a):
    """f0 .. f(n-1) of 1/a for a derivative series of 1 to 5 values."""
    assert 1 <= len(a) <= 5
    a = ieee_math.floats(a)
    return [f(ieee_math, a) for f in INVERSE[: len(a)]]


def inverse_wrt_param(a, d):
    """g0 .. g(n-1), the parameter partials of the derivatives of 1/a."""
    assert 1 <= len(a) == len(d) <= 5
    a, d = ieee_math.floats(a), ieee_math.floats(d)
    return [g(ieee_math, a, d) for g in INVERSE_PARTIAL[: len(a)]]


def product(a):
    """f0 .. f(n-2) of a*a' for a derivative series of 2 to 6 values."""
    assert 2 <= len(a) <= 6
    a = ieee_math.floats(a)
    return [f(ieee_math, a) for f in PRODUCT[: len(a) - 1]]


def product_wrt_param(a, d):
    """g0 .. g(n-2), the parameter partials of the derivatives of a*a'."""
    assert 2 <= len(a) == len(d) <= 6
    a, d = ieee_math.floats(a), ieee_math.floats(d)
    return [g(ieee_math, a, d) for g in PRODUCT_PARTIAL[: len(a) - 1]]
