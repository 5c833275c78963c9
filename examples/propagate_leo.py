"""Propagate a LEO state with its transition matrices and check it against integration.

Run:  python examples/propagate_leo.py

1. Converts a small catalogue of Cartesian states (LEO, sun-synchronous, MEO, GEO,
   Molniya) to GEqOE in one call (orbfast.rv2geqoe) and back (orbfast.geqoe2rv),
   printing the elements and the round-trip error.
2. Prepares staged first-order Taylor coefficients for it once
   (orbfast.prepare_cart_coefficients_cpp) and evaluates them on a grid of offsets
   (orbfast.evaluate_cart_taylor_cpp), getting states and 6x6 transition matrices.
3. Integrates the Cartesian J2 equations of motion with a fine fixed-step RK4 (no
   dependency beyond NumPy) and prints how far the first-order propagation is from it.
"""

import math

import numpy as np
from j2_reference import J2, MU, RE, kepler_to_cartesian  # NumPy-only helpers beside this script

import orbfast


def j2_acceleration(s):
    x, y, z = s[:3]
    r2 = x * x + y * y + z * z
    r = math.sqrt(r2)
    zr2 = z * z / r2
    k = 1.5 * J2 * MU * RE * RE / (r2 * r2 * r)
    c = -MU / (r2 * r)
    return np.array(
        [
            s[3],
            s[4],
            s[5],
            c * x + k * x * (5 * zr2 - 1),
            c * y + k * y * (5 * zr2 - 1),
            c * z + k * z * (5 * zr2 - 3),
        ]
    )


def integrate(s0, grid, step=0.5):
    """Classic RK4 with a fixed step that divides every grid offset."""
    out, s, t = [], np.array(s0, dtype=float), 0.0
    for target in grid:
        while t < target - 1e-9:
            h = min(step, target - t)
            k1 = j2_acceleration(s)
            k2 = j2_acceleration(s + 0.5 * h * k1)
            k3 = j2_acceleration(s + 0.5 * h * k2)
            k4 = j2_acceleration(s + h * k3)
            s = s + (h / 6.0) * (k1 + 2 * k2 + 2 * k3 + k4)
            t += h
        out.append(s.copy())
    return np.array(out)


def main():
    np.set_printoptions(precision=6, suppress=False, linewidth=110)
    y0 = kepler_to_cartesian(6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
    print("Initial Cartesian state (km, km/s):", y0)

    catalogue = {
        "LEO": y0,
        "SSO": kepler_to_cartesian(7078.0, 0.0012, math.radians(98.2), 2.0, 1.0, 4.0),
        "MEO": kepler_to_cartesian(26560.0, 0.01, math.radians(55.0), 4.0, 0.2, 2.5),
        "GEO": kepler_to_cartesian(42164.0, 0.0002, math.radians(0.05), 1.0, 2.0, 3.0),
        "Molniya": kepler_to_cartesian(26600.0, 0.74, math.radians(63.4), 5.0, 4.71, 0.7),
    }
    states = np.array(list(catalogue.values()))
    elements = np.column_stack(orbfast.rv2geqoe(states, J2, RE, MU))
    rv, rpv = orbfast.geqoe2rv(elements, J2, RE, MU)
    print("\nCatalogue converted to GEqOE and back:")
    print(
        f"  {'orbit':8} {'nu [rad/s]':>12} {'q1':>10} {'q2':>10} {'p1':>10} {'p2':>10}"
        f" {'L [rad]':>10}  {'|dr| [mm]':>10} {'|dv| [um/s]':>11}"
    )
    for k, name in enumerate(catalogue):
        dr = np.linalg.norm(rv[k] - states[k, :3]) * 1e6
        dv = np.linalg.norm(rpv[k] - states[k, 3:]) * 1e9
        e = elements[k]
        print(
            f"  {name:8} {e[0]:12.6e} {e[1]:10.6f} {e[2]:10.6f} {e[3]:10.6f} {e[4]:10.6f}"
            f" {e[5]:10.6f}  {dr:10.3e} {dv:11.3e}"
        )

    grid = np.arange(0.0, 601.0, 60.0)
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
    print(
        f"\nStaged first-order propagation to {len(grid)} offsets "
        f"({grid[0]:.0f} s to {grid[-1]:.0f} s): states {states.shape}, "
        f"transition matrices {stm.shape}"
    )

    truth = integrate(y0, grid)
    print("\n  dt [s]       x [km]         y [km]         z [km]    |dr| vs RK4 [m]  |dv| [mm/s]")
    for k, t in enumerate(grid):
        dr = np.linalg.norm(states[k, :3] - truth[k, :3]) * 1e3
        dv = np.linalg.norm(states[k, 3:] - truth[k, 3:]) * 1e6
        print(
            f"  {t:6.0f} {states[k, 0]:14.6f} {states[k, 1]:14.6f} {states[k, 2]:14.6f}"
            f" {dr:14.4f} {dv:12.4f}"
        )

    print(f"\nTransition matrix d(state at {grid[-1]:.0f} s)/d(initial state):")
    print(stm[:, :, -1])

    # The transition matrix against central differences of the integrated flow.
    eps = np.array([1e-3] * 3 + [1e-6] * 3)
    fd = np.empty((6, 6))
    for j in range(6):
        d = np.zeros(6)
        d[j] = eps[j]
        fd[:, j] = (integrate(y0 + d, grid[-1:])[0] - integrate(y0 - d, grid[-1:])[0]) / (
            2 * eps[j]
        )
    rel = np.abs(stm[:, :, -1] - fd).max() / np.abs(fd).max()
    print(
        f"Largest difference from the integrated flow's transition matrix: {rel:.2e} "
        f"(relative to its largest entry)"
    )


if __name__ == "__main__":
    main()
