"""First-order J2 terms of one GEqOE state evaluated in IEEE doubles, for bit-for-bit
checks of the staged propagation."""

import formulas
import ieee_math
from formulas.first_order_terms import COLUMNS
from formulas.first_order_terms import first_order_terms as _first_order_terms

__all__ = ["COLUMNS", "first_order_terms", "time_unit"]


def time_unit(Re, mu):
    return formulas.time_unit(ieee_math, Re, mu)


def first_order_terms(y, J2, Re, mu):
    """Return (y_norm, rates, rate_jacobian) for a GEqOE state y in physical units.

    rates are (dq1, dq2, dp1, dp2, dL) per normalised time; rate_jacobian is a list of
    five rows in that order, each with six entries in the column order COLUMNS, the
    nu column being a derivative with respect to nu_bar = nu*T.
    """
    columns = [[float(v)] for v in y]
    out = [column[0] for column in _first_order_terms(ieee_math, columns, J2, Re, mu)]
    return out[:6], out[6:11], [out[11 + 6 * i : 17 + 6 * i] for i in range(5)]
