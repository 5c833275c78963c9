"""Jacobian d(Cartesian)/d(GEqOE) evaluated in IEEE doubles, for bit-for-bit checks."""

import ieee_math
import numpy as np
from formulas.get_pYpEq import get_pYpEq as _get_pYpEq


def get_pYpEq(eq, J2, Re, mu):
    """(N, 6) GEqOE rows -> (N, 6, 6) Jacobians, rows (x..vz), columns (nu..L)."""
    columns = np.asarray(eq, dtype=np.float64).reshape(-1, 6).T.tolist()
    return np.column_stack(_get_pYpEq(ieee_math, columns, J2, Re, mu)).reshape(-1, 6, 6)
