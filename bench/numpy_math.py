"""NumPy-column maths: the backend of the benchmark's NumPy baseline.

A column is a NumPy array with one value per state, and lanes() hands whole columns to
a formula at once, so each operation is one ufunc call over the batch: what a Python
user would write without the extension modules (see the formulas package in tests/
for the operations a backend provides). NumPy's sin, pow and friends are not the C
maths library's, so results agree with the modules to rounding, not to the bit.
"""

import operator

import numpy as np

np.seterr(all="ignore")  # degenerate states give inf/NaN, as in the modules

sqrt = np.sqrt
pow = np.power  # noqa: A001 - the backend's name for pow
atan2 = np.arctan2
sin = np.sin
cos = np.cos
fmod = np.fmod
div = operator.truediv
where = np.where


def any_true(flags):
    return bool(flags.any())


def lanes(fn, *columns, outputs=1):
    """fn on whole columns at once; what it returns is already `outputs` columns."""
    return fn(*columns)
