"""Propagate a LEO state with its transition matrices and check it against integration.

Run:  python examples/propagate_leo.py          (NumPy only; writes no file)

1. Converts a small catalogue of Cartesian states (LEO, sun-synchronous, MEO, GEO,
   Molniya) to GEqOE in one call (orbfast.rv2geqoe) and back (orbfast.geqoe2rv),
   printing the elements and the round-trip error in nanometres.
2. Prepares staged first-order Taylor coefficients for the LEO once
   (orbfast.prepare_cart_coefficients_cpp) and evaluates them on a grid of offsets
   (orbfast.evaluate_cart_taylor_cpp), getting states and 6x6 transition matrices, and
   does the same with orbfast.TaylorPropagator of order 8. Both are compared with a fine
   fixed-step RK4 integration of the Cartesian J2 equations of motion.
3. Prints the transition matrix at the last offset with its rows and columns named, and
   compares it with central differences of the integrated flow.
"""

import math

import numpy as np
from _j2_support import (  # NumPy-only helpers beside this script
    J2,
    MU,
    RE,
    fmt_length,
    kepler_to_cartesian,
)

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


def print_matrix(matrix, rows, columns):
    """A 6x6 matrix with its rows and columns named."""
    print(" " * 12 + "".join(f"{name:>13}" for name in columns))
    for name, row in zip(rows, matrix):
        print(f"  {name:<10}" + "".join(f"{value:13.5e}" for value in row))


def main():
    np.set_printoptions(precision=6, suppress=False, linewidth=110)
    y0 = kepler_to_cartesian(6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
    print("A LEO state (500 km altitude, e = 0.0012, i = 51.6 deg) under the Earth's J2, km and s:")
    print("  position [km]   " + "".join(f"{v:15.6f}" for v in y0[:3]))
    print("  velocity [km/s] " + "".join(f"{v:15.6f}" for v in y0[3:]))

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
    print(
        "\n1. Five orbits converted to GEqOE in one call (orbfast.rv2geqoe) and back "
        "(orbfast.geqoe2rv):\n"
    )
    print(
        f"  {'orbit':8} {'nu [rad/s]':>12} {'q1':>10} {'q2':>10} {'p1':>10} {'p2':>10}"
        f" {'L [rad]':>10}  {'|dr| [nm]':>10} {'|dv| [pm/s]':>11}"
    )
    for k, name in enumerate(catalogue):
        dr = np.linalg.norm(rv[k] - states[k, :3]) * 1e12  # km -> nm
        dv = np.linalg.norm(rpv[k] - states[k, 3:]) * 1e15  # km/s -> pm/s
        e = elements[k]
        print(
            f"  {name:8} {e[0]:12.6e} {e[1]:10.6f} {e[2]:10.6f} {e[3]:10.6f} {e[4]:10.6f}"
            f" {e[5]:10.6f}  {dr:10.2f} {dv:11.2f}"
        )
    # One unit in the last place of each position (nm) and velocity (pm/s).
    ulp_r = np.spacing(np.linalg.norm(states[:, :3], axis=1)) * 1e12
    ulp_v = np.spacing(np.linalg.norm(states[:, 3:], axis=1)) * 1e15
    print(
        "\n  |dr| and |dv| are how far the round trip lands from the original state, in "
        "nanometres and\n  picometres per second. Double precision resolves these positions "
        f"to {ulp_r.min():.1f}-{ulp_r.max():.1f} nm and these\n  velocities to "
        f"{ulp_v.min():.2f}-{ulp_v.max():.2f} pm/s (one unit in the last place): a few units "
        "to some tens of units\n  is the rounding of the two conversions, so the round trip "
        "is exact to working precision."
    )

    grid = np.arange(0.0, 601.0, 60.0)
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
    order8 = orbfast.TaylorPropagator.from_cartesian(y0, J2, RE, MU, order=8)
    states8 = order8.evaluate_cartesian(grid)[0]
    print(
        f"\n2. The LEO propagated to {len(grid)} offsets, {grid[0]:.0f} s to {grid[-1]:.0f} s, "
        "with its transition matrices:\n   first order (prepare_cart_coefficients_cpp once, "
        f"then evaluate_cart_taylor_cpp): states {states.shape},\n   transition matrices "
        f"{stm.shape}; and TaylorPropagator of order 8 on the same grid. Both are compared\n"
        "   with a fine RK4 integration (0.5 s steps) of the Cartesian J2 equations of motion.\n"
    )
    truth = integrate(y0, grid)
    print(
        f"  {'dt [s]':>6} {'x [km]':>14} {'y [km]':>14} {'z [km]':>14}"
        f"   {'first order: |dr|':>18} {'|dv|':>10}   {'order 8: |dr|':>14}"
    )
    for k, t in enumerate(grid):
        dr = np.linalg.norm(states[k, :3] - truth[k, :3])
        dv = np.linalg.norm(states[k, 3:] - truth[k, 3:])
        dr8 = np.linalg.norm(states8[k, :3] - truth[k, :3])
        print(
            f"  {t:6.0f} {states[k, 0]:14.6f} {states[k, 1]:14.6f} {states[k, 2]:14.6f}"
            f"   {fmt_length(dr):>18} {fmt_length(dv) + '/s':>10}   {fmt_length(dr8):>14}"
        )
    last = np.linalg.norm(states[-1, :3] - truth[-1, :3])
    worst8 = np.linalg.norm(states8[:, :3] - truth[:, :3], axis=1).max()
    print(
        "\n  This is the error first-order propagation is expected to have. It is a "
        "first-order expansion\n  in time: its error grows with the square of the offset over "
        f"the first minute, and faster\n  after it, to {fmt_length(last)} at "
        f"{grid[-1]:.0f} s. It serves short arcs, prepared again from a propagated state\n  "
        f"as often as the accuracy needs; order 8 stays within {fmt_length(worst8)} over the "
        "same grid.\n  examples/accuracy.py and examples/taylor_orders.py measure both over "
        "many orbits."
    )

    names = ("x", "y", "z", "vx", "vy", "vz")
    print(
        f"\n3. First-order transition matrix at {grid[-1]:.0f} s, "
        f"d(state at {grid[-1]:.0f} s)/d(initial state):\n"
    )
    print_matrix(stm[:, :, -1], [f"{n}" for n in names], [f"{n}0" for n in names])
    print(
        "\n  Row i, column j: d(component i at 600 s)/d(initial component j). Position by "
        "position and\n  velocity by velocity are dimensionless, position by initial "
        "velocity is in s, velocity by\n  initial position in 1/s."
    )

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
        f"  Against central differences of the RK4 flow it differs by at most {rel:.1e} of its "
        "largest entry:\n  it is the exact derivative of the first-order propagation, so it "
        "is as close to the true\n  flow's matrix as that propagation is to the true motion."
    )


if __name__ == "__main__":
    main()
