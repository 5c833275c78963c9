"""The generalised Kepler equation next to |p| = 1, where Newton's iteration can stall.

    python bench/kepler_edges.py

For e = |p| in 0.99, 0.999 and 0.9999, 20,001 longitudes L over [0, 2 pi] with random
directions of p (fixed seed):

- how many equations solve_kep_gen (its defaults, one element a call) fails on, and
  what its iteration does on them: a cycle of K at the rounding floor (with its length)
  or no repeat within the 1000 sweeps;
- that the functions which solve on the way never raise on them: geqoe2rv and get_pYpEq
  on the whole batch and on each failing row alone, prepare_taylor_coefficients_cpp on
  every row, and TaylorPropagator (order 8) on the failing rows, with
  evaluate_cartesian() and error_estimate();
- the K of every failing row (the safeguarded solve, taken from the IEEE reference
  after checking that geqoe2rv on the row gives the reference's bits): its residual
  L - (K + p1 cos K - p2 sin K) in extended precision, also in units of
  eps (|L| + |K| + 1);
- the round trip rv2geqoe(geqoe2rv(rows)) on the whole batch: largest change of L.
"""

import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import reference_geqoe2rv as reference  # noqa: E402
from ieee_math import solve_kepler_safeguarded  # noqa: E402
from states import EARTH  # noqa: E402

import orbfast  # noqa: E402

N = 20001


def rows_for(e, rng):
    """N GEqOE rows with |p| = e whose perigee is at twice the Earth's radius."""
    J2, Re, mu = EARTH
    nu = math.sqrt(mu / (2.0 * Re / (1.0 - e)) ** 3)
    ang = rng.uniform(0.0, 2 * math.pi, N)
    return np.column_stack(
        [
            np.full(N, nu),
            rng.uniform(-0.5, 0.5, N),
            rng.uniform(-0.5, 0.5, N),
            e * np.cos(ang),
            e * np.sin(ang),
            np.linspace(0.0, 2 * math.pi, N),
        ]
    )


def public_fails(row):
    try:
        orbfast.solve_kep_gen(row[5:], row[3:4], row[4:5])
    except RuntimeError:
        return True
    return False


def iteration_kind(L, p1, p2):
    """The cycle length of the Newton iterates of one element, or 0 for no repeat."""
    K, seen = L, {}
    for sweep in range(1000):
        if K in seen:
            return sweep - seen[K]
        seen[K] = sweep
        s, c = math.sin(K), math.cos(K)
        f = ((L - K) - p1 * c) + p2 * s
        d = (p1 * s - 1.0) + p2 * c
        K = K + ((-f) / 1e-15 if 1e-15 > abs(d) else (-f) / d)
    return 0


def residual(L, p1, p2, K):
    L, p1, p2, K = (np.longdouble(x) for x in (L, p1, p2, K))
    return float(L - (K + p1 * np.cos(K) - p2 * np.sin(K)))


def main():
    rng = np.random.default_rng(2024)
    eps = np.finfo(float).eps
    for e in (0.99, 0.999, 0.9999):
        rows = rows_for(e, rng)
        failing = [i for i in range(N) if public_fails(rows[i])]
        kinds = {}
        for i in failing:
            k = iteration_kind(rows[i, 5], rows[i, 3], rows[i, 4])
            kinds[k] = kinds.get(k, 0) + 1

        # Nothing that solves on the way raises.
        r, v = orbfast.geqoe2rv(rows, *EARTH)
        orbfast.get_pYpEq(rows, *EARTH)
        for i in range(N):
            orbfast.prepare_taylor_coefficients_cpp(rows[i], *EARTH)
        worst, worst_eps = 0.0, 0.0
        for i in failing:
            row = rows[i]
            got = orbfast.geqoe2rv(row, *EARTH)
            ref = reference.geqoe2rv(row, *EARTH)
            for a, b in zip(got, ref):
                assert np.array_equal(a.view(np.int64), np.asarray(b).view(np.int64))
            orbfast.get_pYpEq(row, *EARTH)
            prop = orbfast.TaylorPropagator(row, *EARTH, order=8)
            states, _ = prop.evaluate_cartesian([0.0, 60.0])
            assert np.isfinite(states).all() and np.isfinite(prop.error_estimate([60.0])).all()
            K = solve_kepler_safeguarded([row[5]], [row[3]], [row[4]])[0]
            res = abs(residual(row[5], row[3], row[4], K))
            worst = max(worst, res)
            worst_eps = max(worst_eps, res / (eps * (abs(row[5]) + abs(K) + 1.0)))
        assert np.isfinite(r).all() and np.isfinite(v).all()
        back = np.column_stack(orbfast.rv2geqoe(np.hstack([r, v]), *EARTH))
        dL = np.abs(np.angle(np.exp(1j * (back[:, 5] - rows[:, 5]))))
        cycles = ", ".join(
            f"{n} in cycles of {k}" if k else f"{n} without a repeat"
            for k, n in sorted(kinds.items())
        )
        print(
            f"e = {e}: solve_kep_gen fails on {len(failing)} of {N} ({cycles}); "
            f"no internal caller raises; residual of their K <= {worst:.1e} "
            f"({worst_eps:.2f} eps (|L| + |K| + 1)); round trip of L <= {dL.max():.1e} rad"
        )


if __name__ == "__main__":
    main()
