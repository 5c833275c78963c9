"""Closed forms of the derivatives of 1/a(t) and of a(t)*a'(t), and of their partials
with respect to one parameter, from the derivative series a = (a0, a1, ...) (and its
partials d).

Each order is written in the grouping of its closed form (equal-rank operators
evaluate left to right), squares as plain products and every higher power through
xp.pow. An entry is f(xp, a) or g(xp, a, d); on the NumPy backend a[k] and d[k] may be
columns holding one value per series.
"""

# Order k of each list reads elements 0 .. k (inverse) or 0 .. k+1 (product) only.

INVERSE = [
    lambda xp, a: xp.div(1, a[0]),
    lambda xp, a: xp.div(-a[1], a[0] * a[0]),
    lambda xp, a: xp.div(2 * (a[1] * a[1]), xp.pow(a[0], 3)) - xp.div(a[2], a[0] * a[0]),
    lambda xp, a: (
        xp.div(6 * a[2] * a[1], xp.pow(a[0], 3))
        - xp.div(a[3], a[0] * a[0])
        - xp.div(6 * xp.pow(a[1], 3), xp.pow(a[0], 4))
    ),
    lambda xp, a: (
        xp.div(8 * a[3] * a[1], xp.pow(a[0], 3))
        + xp.div(6 * (a[2] * a[2]), xp.pow(a[0], 3))
        - xp.div(36 * (a[1] * a[1]) * a[2], xp.pow(a[0], 4))
        - xp.div(a[4], a[0] * a[0])
        + xp.div(24 * xp.pow(a[1], 4), xp.pow(a[0], 5))
    ),
]


def _g3(xp, a, d):
    a0, a1, a2, a3 = a[:4]
    d0, d1, d2, d3 = d[:4]
    return (
        xp.div(2 * (a3 * d0 + 3 * (d2 * a1 + d1 * a2)), xp.pow(a0, 3))
        - xp.div(d3, a0 * a0)
        - xp.div(18 * (a2 * a1 * d0 + (a1 * a1) * d1), xp.pow(a0, 4))
        + xp.div(24 * xp.pow(a1, 3) * d0, xp.pow(a0, 5))
    )


def _g4(xp, a, d):
    a0, a1, a2, a3, a4 = a[:5]
    d0, d1, d2, d3, d4 = d[:5]
    return (
        xp.div(-d4, a0 * a0)
        + xp.div(2 * (6 * a2 * d2 + a4 * d0 + 4 * (d3 * a1 + d1 * a3)), xp.pow(a0, 3))
        - xp.div(
            6 * (6 * (2 * a1 * d1 * a2 + d2 * (a1 * a1)) + 4 * a3 * a1 * d0 + 3 * (a2 * a2) * d0),
            xp.pow(a0, 4),
        )
        + xp.div(12 * (12 * (a1 * a1) * a2 * d0 + 8 * xp.pow(a1, 3) * d1), xp.pow(a0, 5))
        - xp.div(120 * xp.pow(a1, 4) * d0, xp.pow(a0, 6))
    )


INVERSE_PARTIAL = [
    lambda xp, a, d: xp.div(-d[0], a[0] * a[0]),
    lambda xp, a, d: xp.div(-d[1], a[0] * a[0]) + xp.div(2 * a[1] * d[0], xp.pow(a[0], 3)),
    lambda xp, a, d: (
        xp.div(2 * (a[2] * d[0] + 2 * a[1] * d[1]), xp.pow(a[0], 3))
        - xp.div(d[2], a[0] * a[0])
        - xp.div(6 * (a[1] * a[1]) * d[0], xp.pow(a[0], 4))
    ),
    _g3,
    _g4,
]

PRODUCT = [
    lambda xp, a: a[0] * a[1],
    lambda xp, a: a[2] * a[0] + a[1] * a[1],
    lambda xp, a: 3 * a[1] * a[2] + a[3] * a[0],
    lambda xp, a: 3 * (a[2] * a[2]) + 4 * a[1] * a[3] + a[4] * a[0],
    lambda xp, a: 10 * a[2] * a[3] + 5 * a[1] * a[4] + a[0] * a[5],
]

PRODUCT_PARTIAL = [
    lambda xp, a, d: d[0] * a[1] + a[0] * d[1],
    lambda xp, a, d: 2 * a[1] * d[1] + a[2] * d[0] + d[2] * a[0],
    lambda xp, a, d: a[3] * d[0] + 3 * d[1] * a[2] + 3 * a[1] * d[2] + d[3] * a[0],
    lambda xp, a, d: (
        4 * d[1] * a[3] + 6 * a[2] * d[2] + 4 * a[1] * d[3] + a[4] * d[0] + d[4] * a[0]
    ),
    lambda xp, a, d: (
        10 * d[2] * a[3]
        + 10 * a[2] * d[3]
        + 5 * d[1] * a[4]
        + 5 * a[1] * d[4]
        + a[5] * d[0]
        + d[5] * a[0]
    ),
]
