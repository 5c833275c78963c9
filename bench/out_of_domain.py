"""CPU time per offset of TaylorPropagator's evaluate_cartesian() and error_estimate()
inside the elliptic domain and beyond the polynomials' reach, where the propagated
elements leave it (p1**2 + p2**2 >= 1).

    python bench/out_of_domain.py

For each propagator, M offsets inside the polynomials' horizon, M offsets just past it
(1 <= |p| < 2) and M far past it (|p| >= 2, or not finite), found on the propagator's
own GEqOE evaluation, are evaluated in interleaved rounds; the best round of each is
reported in ns per offset, with the load average of the machine.
"""

import math
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from states import EARTH, RE, kepler_to_cartesian  # noqa: E402

import orbfast  # noqa: E402

M = 256  # below the size at which orders 2 and up sum a Cartesian polynomial
ROUNDS = 7

ORBITS = {
    "LEO 500 km": kepler_to_cartesian(RE + 500.0, 0.001, math.radians(51.6), 0.3, 0.0, 1.0)[0],
    "Molniya": kepler_to_cartesian(26600.0, 0.74, math.radians(63.4), 5.0, 4.71, 0.0)[0],
}


def spread(dt):
    """M offsets spread over dt."""
    assert dt.size >= M
    return dt[np.linspace(0, dt.size - 1, M).astype(int)]


def grids(prop):
    """{kind: M offsets}: inside the domain, just past it, far past it."""
    period = 2 * math.pi / prop.coefficients[0, 0]
    dt = np.concatenate([-np.geomspace(1e4, 1e-4, 100000), np.geomspace(1e-4, 1e4, 100000)])
    dt = dt * period
    eq = prop.evaluate(dt)[0]
    g2 = eq[:, 3] ** 2 + eq[:, 4] ** 2
    inside = np.abs(dt) < 0.005 * period
    assert (g2[inside] < 1.0).all()
    return {
        "inside": spread(dt[inside]),
        "just past": spread(dt[(g2 >= 1.0) & (g2 < 4.0)]),
        "far past": spread(dt[~(g2 < 4.0)]),
    }


def best_ns(call, dt):
    times = []
    for _ in range(ROUNDS):
        t0 = time.process_time()
        call(dt)
        times.append(time.process_time() - t0)
    return min(times) / dt.size * 1e9


def main():
    print(f"load average {os.getloadavg()[0]:.2f}, {M} offsets a call, best of {ROUNDS}")
    kinds = ("inside", "just past", "far past")
    print(f"{'orbit':12s} {'order':>5s} {'method':20s}" + "".join(f"{k:>11s}" for k in kinds))
    for name, y0 in ORBITS.items():
        for order in (1, 8, 16):
            prop = orbfast.TaylorPropagator.from_cartesian(y0, *EARTH, order=order)
            dts = grids(prop)
            for method in ("evaluate_cartesian", "error_estimate"):
                call = getattr(prop, method)
                best = {k: math.inf for k in kinds}
                for _ in range(2):  # interleaved
                    for k in kinds:
                        best[k] = min(best[k], best_ns(call, dts[k]))
                row = "".join(f"{best[k]:11.0f}" for k in kinds)
                print(f"{name:12s} {order:5d} {method:20s}{row}")


if __name__ == "__main__":
    main()
