"""GEqOE -> Cartesian conversion evaluated in IEEE doubles, for bit-for-bit checks.

Also a sampler of GEqOE test states and the model parameters it is used with.
"""

import math

import ieee_math
import numpy as np
from formulas.geqoe2rv import geqoe2rv as _geqoe2rv
from ieee_math import KeplerNotConverged, reduce_longitude, solve_kepler

__all__ = ["KeplerNotConverged", "reduce_longitude", "solve_kepler"]


def geqoe2rv(eq, J2, Re, mu):
    """(N, 6) GEqOE rows -> (positions (N, 3), velocities (N, 3)) as NumPy arrays."""
    columns = np.asarray(eq, dtype=np.float64).reshape(-1, 6).T.tolist()
    out = np.column_stack(_geqoe2rv(ieee_math, columns, J2, Re, mu))
    return out[:, :3].copy(), out[:, 3:].copy()


# --- Test-state sampler -----------------------------------------------------------------

# Model parameters and sampler arguments for the bit-for-bit checks. The JGM-3 Earth
# constants give a T for which (1/T)*Re and Re/T differ in the last bit, so the
# scaling back to physical units is pinned too. With an Earth-sized J2 the groupings
# inside the J2 terms rarely reach the output bits, so two made-up models in other
# units make those terms weigh: a strong J2 over all inclinations, and a J2 that
# dominates the angular momentum (low inclinations keep h real).
SAMPLE_MODELS = {
    "earth": ((1.08262668e-3, 6378.137, 398600.4418), dict(mu=398600.4418)),
    "earth_no_j2": ((0.0, 6378.137, 398600.4418), dict(mu=398600.4418)),
    "jgm3": ((1.0826269e-3, 6378.1363, 398600.4415), dict(mu=398600.4415)),
    "strong_j2": ((0.25, 1.3, 0.7), dict(mu=0.7, a_range=(1.95, 10.4))),
    "j2_dominant": ((40.0, 1.3, 0.7), dict(mu=0.7, a_range=(1.95, 10.4), inc_max=0.5)),
}


def sample_geqoe_states(
    n,
    seed,
    mu=398600.4418,
    a_range=(6600.0, 50000.0),
    g_max=0.6,
    L_range=(-40.0, 40.0),
    inc_max=math.pi * 0.98,
):
    """n GEqOE rows: nu from a generalised semi-major axis (units of mu), inclination
    up to inc_max and any node, |(p1, p2)| up to g_max, L spread over L_range."""
    rng = np.random.default_rng(seed)
    a = rng.uniform(*a_range, n)
    nu = np.sqrt(mu / (a * a * a))
    inc = rng.uniform(0.0, inc_max, n)
    node = rng.uniform(0.0, 2.0 * math.pi, n)
    t = np.tan(inc * 0.5)
    g = g_max * np.sqrt(rng.uniform(0.0, 1.0, n))
    w = rng.uniform(0.0, 2.0 * math.pi, n)
    L = rng.uniform(*L_range, n)
    return np.column_stack(
        [nu, t * np.sin(node), t * np.cos(node), g * np.sin(w), g * np.cos(w), L]
    )
