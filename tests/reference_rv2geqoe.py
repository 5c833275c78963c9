"""Cartesian -> GEqOE conversion evaluated in IEEE doubles, for bit-for-bit checks."""

import ieee_math
import numpy as np
from formulas.rv2geqoe import rv2geqoe


def rv2geqoe_row(s, J2, Re, mu):
    """One Cartesian state (6 floats) -> (nu, q1, q2, p1, p2, L)."""
    return rv2geqoe_ref(s, J2, Re, mu)[0]


def rv2geqoe_ref(states, J2, Re, mu):
    """(N, 6) or (6,) Cartesian states -> (N, 6) array of GEqOE rows."""
    columns = np.asarray(states, dtype=np.float64).reshape(-1, 6).T.tolist()
    return np.column_stack(rv2geqoe(ieee_math, columns, J2, Re, mu))
