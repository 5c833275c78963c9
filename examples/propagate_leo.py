"""Propagate a LEO state with its transition matrices and check it against integration.

Run:  python examples/propagate_leo.py

1. Converts a Cartesian LEO state to GEqOE (orbfast.rv2geqoe) and back, printing the
   elements and the round-trip error.
2. Prepares staged first-order Taylor coefficients for it once
   (orbfast.prepare_cart_coefficients_cpp) and evaluates them on a grid of offsets
   (orbfast.evaluate_cart_taylor_cpp), getting states and 6x6 transition matrices.
3. Integrates the Cartesian J2 equations of motion with a fine fixed-step RK4 (no
   dependency beyond NumPy) and prints how far the first-order propagation is from it.
"""

import math

import numpy as np

import orbfast

J2, RE, MU = 1.08262668e-3, 6378.137, 398600.4418  # Earth, km and s


def kepler_to_cartesian(a, e, i, raan, argp, nu):
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * math.cos(nu))
    rp = np.array([r * math.cos(nu), r * math.sin(nu), 0.0])
    vp = math.sqrt(MU / p) * np.array([-math.sin(nu), e + math.cos(nu), 0.0])
    cO, sO, ci, si = math.cos(raan), math.sin(raan), math.cos(i), math.sin(i)
    cw, sw = math.cos(argp), math.sin(argp)
    R = np.array([[cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci, sO * si],
                  [sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci, -cO * si],
                  [sw * si, cw * si, ci]])
    return np.concatenate([R @ rp, R @ vp])


def j2_acceleration(s):
    x, y, z = s[:3]
    r2 = x * x + y * y + z * z
    r = math.sqrt(r2)
    zr2 = z * z / r2
    k = 1.5 * J2 * MU * RE * RE / (r2 * r2 * r)
    c = -MU / (r2 * r)
    return np.array([s[3], s[4], s[5],
                     c * x + k * x * (5 * zr2 - 1),
                     c * y + k * y * (5 * zr2 - 1),
                     c * z + k * z * (5 * zr2 - 3)])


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

    eq = np.array([col[0] for col in orbfast.rv2geqoe(y0, J2, RE, MU)])
    names = ("nu [rad/s]", "q1", "q2", "p1", "p2", "L [rad]")
    print("\nGEqOE elements:")
    for name, value in zip(names, eq):
        print(f"  {name:>10} = {value: .15e}")
    rv, rpv = orbfast.geqoe2rv(eq, J2, RE, MU)
    print(f"Round trip Cartesian -> GEqOE -> Cartesian: |dr| = "
          f"{np.linalg.norm(rv[0] - y0[:3]) * 1e6:.3e} mm, |dv| = "
          f"{np.linalg.norm(rpv[0] - y0[3:]) * 1e9:.3e} um/s")

    grid = np.arange(0.0, 601.0, 60.0)
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
    print(f"\nStaged first-order propagation to {len(grid)} offsets "
          f"({grid[0]:.0f} s to {grid[-1]:.0f} s): states {states.shape}, "
          f"transition matrices {stm.shape}")

    truth = integrate(y0, grid)
    print("\n  dt [s]       x [km]         y [km]         z [km]    |dr| vs RK4 [m]  |dv| [mm/s]")
    for k, t in enumerate(grid):
        dr = np.linalg.norm(states[k, :3] - truth[k, :3]) * 1e3
        dv = np.linalg.norm(states[k, 3:] - truth[k, 3:]) * 1e6
        print(f"  {t:6.0f} {states[k, 0]:14.6f} {states[k, 1]:14.6f} {states[k, 2]:14.6f}"
              f" {dr:14.4f} {dv:12.4f}")

    print(f"\nTransition matrix d(state at {grid[-1]:.0f} s)/d(initial state):")
    print(stm[:, :, -1])

    # The transition matrix against central differences of the integrated flow.
    eps = np.array([1e-3] * 3 + [1e-6] * 3)
    fd = np.empty((6, 6))
    for j in range(6):
        d = np.zeros(6)
        d[j] = eps[j]
        fd[:, j] = (integrate(y0 + d, grid[-1:])[0] - integrate(y0 - d, grid[-1:])[0]) / (2 * eps[j])
    rel = np.abs(stm[:, :, -1] - fd).max() / np.abs(fd).max()
    print(f"Largest difference from the integrated flow's transition matrix: {rel:.2e} "
          f"(relative to its largest entry)")


if __name__ == "__main__":
    main()
