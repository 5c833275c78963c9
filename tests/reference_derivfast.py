"""Independent pure-Python transcription of the derivfast closed forms.

Each order is written in the same grouping as the closed forms (Python evaluates
equal-rank operators left to right), with squares as plain products and every higher
power through math.pow, which is the C library's pow. Python floats are IEEE doubles
and CPython never fuses a multiply-add, so these values are the bitwise reference.
Keep inputs away from overflow: math.pow raises OverflowError where C returns inf.
"""

import math

pw = math.pow

# Order k of each list reads elements 0 .. k (inverse) or 0 .. k+1 (product) only.

INVERSE = [
    lambda a: 1 / a[0],
    lambda a: -a[1] / (a[0] * a[0]),
    lambda a: 2 * (a[1] * a[1]) / pw(a[0], 3) - a[2] / (a[0] * a[0]),
    lambda a: 6 * a[2] * a[1] / pw(a[0], 3) - a[3] / (a[0] * a[0]) - 6 * pw(a[1], 3) / pw(a[0], 4),
    lambda a: (
        8 * a[3] * a[1] / pw(a[0], 3)
        + 6 * (a[2] * a[2]) / pw(a[0], 3)
        - 36 * (a[1] * a[1]) * a[2] / pw(a[0], 4)
        - a[4] / (a[0] * a[0])
        + 24 * pw(a[1], 4) / pw(a[0], 5)
    ),
]


def _g3(a, d):
    a0, a1, a2, a3 = a[:4]
    d0, d1, d2, d3 = d[:4]
    return (
        2 * (a3 * d0 + 3 * (d2 * a1 + d1 * a2)) / pw(a0, 3)
        - d3 / (a0 * a0)
        - 18 * (a2 * a1 * d0 + (a1 * a1) * d1) / pw(a0, 4)
        + 24 * pw(a1, 3) * d0 / pw(a0, 5)
    )


def _g4(a, d):
    a0, a1, a2, a3, a4 = a[:5]
    d0, d1, d2, d3, d4 = d[:5]
    return (
        -d4 / (a0 * a0)
        + 2 * (6 * a2 * d2 + a4 * d0 + 4 * (d3 * a1 + d1 * a3)) / pw(a0, 3)
        - 6
        * (6 * (2 * a1 * d1 * a2 + d2 * (a1 * a1)) + 4 * a3 * a1 * d0 + 3 * (a2 * a2) * d0)
        / pw(a0, 4)
        + 12 * (12 * (a1 * a1) * a2 * d0 + 8 * pw(a1, 3) * d1) / pw(a0, 5)
        - 120 * pw(a1, 4) * d0 / pw(a0, 6)
    )


INVERSE_PARTIAL = [
    lambda a, d: -d[0] / (a[0] * a[0]),
    lambda a, d: -d[1] / (a[0] * a[0]) + 2 * a[1] * d[0] / pw(a[0], 3),
    lambda a, d: (
        2 * (a[2] * d[0] + 2 * a[1] * d[1]) / pw(a[0], 3)
        - d[2] / (a[0] * a[0])
        - 6 * (a[1] * a[1]) * d[0] / pw(a[0], 4)
    ),
    _g3,
    _g4,
]

PRODUCT = [
    lambda a: a[0] * a[1],
    lambda a: a[2] * a[0] + a[1] * a[1],
    lambda a: 3 * a[1] * a[2] + a[3] * a[0],
    lambda a: 3 * (a[2] * a[2]) + 4 * a[1] * a[3] + a[4] * a[0],
    lambda a: 10 * a[2] * a[3] + 5 * a[1] * a[4] + a[0] * a[5],
]

PRODUCT_PARTIAL = [
    lambda a, d: d[0] * a[1] + a[0] * d[1],
    lambda a, d: 2 * a[1] * d[1] + a[2] * d[0] + d[2] * a[0],
    lambda a, d: a[3] * d[0] + 3 * d[1] * a[2] + 3 * a[1] * d[2] + d[3] * a[0],
    lambda a, d: 4 * d[1] * a[3] + 6 * a[2] * d[2] + 4 * a[1] * d[3] + a[4] * d[0] + d[4] * a[0],
    lambda a, d: (
        10 * d[2] * a[3]
        + 10 * a[2] * d[3]
        + 5 * d[1] * a[4]
        + 5 * a[1] * d[4]
        + a[5] * d[0]
        + d[5] * a[0]
    ),
]


def _floats(x):
    return [float(v) for v in x]


def inverse(a):
    """f0 .. f(n-1) of 1/a for a derivative series of 1 to 5 values."""
    assert 1 <= len(a) <= 5
    a = _floats(a)
    return [f(a) for f in INVERSE[: len(a)]]


def inverse_wrt_param(a, d):
    """g0 .. g(n-1), the parameter partials of the derivatives of 1/a."""
    assert 1 <= len(a) == len(d) <= 5
    a, d = _floats(a), _floats(d)
    return [g(a, d) for g in INVERSE_PARTIAL[: len(a)]]


def product(a):
    """f0 .. f(n-2) of a*a' for a derivative series of 2 to 6 values."""
    assert 2 <= len(a) <= 6
    a = _floats(a)
    return [f(a) for f in PRODUCT[: len(a) - 1]]


def product_wrt_param(a, d):
    """g0 .. g(n-2), the parameter partials of the derivatives of a*a'."""
    assert 2 <= len(a) == len(d) <= 6
    a, d = _floats(a), _floats(d)
    return [g(a, d) for g in PRODUCT_PARTIAL[: len(a) - 1]]
