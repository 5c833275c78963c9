"""Every formula of orbfast and derivfast written once, in Python, on a maths backend.

The same code runs on two backends. `ieee_math` (tests/) works on Python floats, one
state at a time, with the C maths library: the bit-for-bit oracle of the test suite.
`numpy_math` (bench/) works on whole NumPy columns: the benchmark's NumPy baseline,
which agrees with the modules to rounding only. This is the Python counterpart of the
kernels' template on double or on Lanes<W>.

A backend `m` is a module with these operations; everything else in a formula is plain
+, -, *, unary minus, abs() and comparisons, which floats and arrays share:

    xp.sqrt(x)  xp.pow(x, y)  xp.atan2(y, x)  xp.sin(x)  xp.cos(x)  xp.fmod(x, y)
    xp.div(a, b)            a / b with the IEEE result for a zero divisor
    xp.where(c, a, b)       a where c holds, else b (both already evaluated)
    xp.any_true(c)          whether c holds anywhere, as a Python bool
    xp.lanes(f, *columns, outputs=k)
                           f applied to every state of the columns: k columns back
                           (one column when k == 1)

Every expression keeps the operand order and grouping of the kernel it mirrors: the
IEEE backend must reproduce the kernels' bits, so regrouping anything here is a change
of the oracle, not a tidy-up.
"""

TWO_PI = 6.283185307179586
THIRD = 0.3333333333333333
TWO_THIRDS = 0.6666666666666666
FOUR_THIRDS = 1.3333333333333333
FIVE_THIRDS = 1.6666666666666667
MINUS_TWO_THIRDS = -0.6666666666666666


def time_unit(xp, Re, mu):
    """The time unit sqrt(Re^3 / mu) in which the normalised formulas run."""
    return xp.sqrt(xp.div((Re * Re) * Re, mu))
