"""Jacobian d(GEqOE)/d(Cartesian) evaluated in IEEE doubles, for bit-for-bit checks."""

import ieee_math
import numpy as np
from formulas.get_pEqpY import get_pEqpY


def pEqpY_block(s, J2, Re, mu):
    """One Cartesian state -> 6x6 nested list, rows (nu, q1, q2, p1, p2, L)."""
    return pEqpY_ref(s, J2, Re, mu)[0].tolist()


def pEqpY_ref(states, J2, Re, mu):
    """(N, 6) or (6,) Cartesian states -> (N, 6, 6) Jacobians."""
    columns = np.asarray(states, dtype=np.float64).reshape(-1, 6).T.tolist()
    return np.column_stack(get_pEqpY(ieee_math, columns, J2, Re, mu)).reshape(-1, 6, 6)
