"""The propagation job timed against numerical integrators, with the accuracy of each.

Run:  python examples/benchmark_integrators.py      (needs scipy; heyoka is optional:
                                                       pip install heyoka)

The job: one LEO state propagated to 61 offsets (0 to 600 s every 10 s) with its 6x6
Cartesian transition matrices, by
- orbfast: prepare_cart_coefficients_cpp + evaluate_cart_taylor_cpp (first order);
- SciPy: solve_ivp DOP853, rtol = atol = 1e-12, on the J2 equations of motion and their
  variational equations (a Python right-hand side);
- heyoka.py, when it is installed: its Taylor integrator at its default tolerance (machine
  epsilon) on the same equations, compact mode; its one-off JIT compilation is timed apart.
Errors are measured against heyoka when present, otherwise against DOP853 at rtol 1e-13.
Everything comes from one run; the table is printed as Markdown.
"""

import argparse
import math
import time

import numpy as np
from j2_reference import J2, MU, RE, integrate, kepler_to_cartesian, scaled_stm_error

import orbfast


def best_time(job, budget):
    """Best wall time of `job()` over repeated calls filling about `budget` seconds."""
    best, spent, runs = math.inf, 0.0, 0
    while runs < 3 or spent < budget:
        start = time.perf_counter()
        job()
        elapsed = time.perf_counter() - start
        best, spent, runs = min(best, elapsed), spent + elapsed, runs + 1
    return best, runs


def orbfast_job(y0, grid):
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    return orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)


def heyoka_integrator(y0):
    """A compiled heyoka integrator of the J2 motion with its variational equations, or
    None when heyoka is not installed."""
    try:
        import heyoka as hy
    except ImportError:
        return None
    x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
    r2 = x**2 + y**2 + z**2
    r = hy.sqrt(r2)
    s = z**2 / r2
    k = 1.5 * J2 * MU * RE**2 / (r2 * r2 * r)
    c = -MU / (r2 * r)
    sys = [
        (x, vx),
        (y, vy),
        (z, vz),
        (vx, c * x + k * x * (5 * s - 1)),
        (vy, c * y + k * y * (5 * s - 1)),
        (vz, c * z + k * z * (5 * s - 3)),
    ]
    # Variational equations with respect to the initial state, first order: state slots
    # 6 + 6 i + j hold d(component i)/d(initial component j), row-major like ours.
    return hy.taylor_adaptive(
        hy.var_ode_sys(sys, hy.var_args.vars, order=1), y0, compact_mode=True
    ), hy.__version__


def heyoka_job(ta, y0, grid):
    ta.time = 0.0
    ta.state[:] = np.concatenate([y0, np.eye(6).ravel()])
    out = ta.propagate_grid(grid)[-1]
    return out[:, :6], out[:, 6:].T.reshape(6, 6, len(grid))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--budget",
        type=float,
        default=2.0,
        help="seconds of repeated runs per method (best time is kept)",
    )
    parser.add_argument("--horizon", type=float, default=600.0, help="last offset, s")
    args = parser.parse_args(argv)

    y0 = kepler_to_cartesian(6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
    grid = np.linspace(0.0, args.horizon, 61)
    near = grid <= 60.0

    rows = []  # (method, seconds per job, runs, states, stm)
    t, n = best_time(lambda: orbfast_job(y0, grid), args.budget)
    rows.append(["orbfast, first-order staged Taylor", t, n, *orbfast_job(y0, grid)])
    t, n = best_time(lambda: integrate(y0, grid), args.budget)
    rows.append(["SciPy DOP853, rtol 1e-12", t, n, *integrate(y0, grid)])

    start = time.perf_counter()
    heyoka = heyoka_integrator(y0)
    compile_time = time.perf_counter() - start
    if heyoka is not None:
        ta, version = heyoka
        t, n = best_time(lambda: heyoka_job(ta, y0, grid), args.budget)
        rows.append([f"heyoka.py {version} Taylor, tol 2.2e-16", t, n, *heyoka_job(ta, y0, grid)])
        ref_states, ref_stm, ref_name = rows[-1][3], rows[-1][4], "heyoka"
    else:
        ref_states, ref_stm = integrate(y0, grid, rtol=1e-13, atol=1e-14)
        ref_name = "DOP853 at rtol 1e-13"

    base = rows[0][1]
    print(
        f"Job: one LEO state to {len(grid)} offsets (0 to {grid[-1]:.0f} s) with 6x6 "
        f"transition matrices; errors against {ref_name}.\n"
    )
    print(
        "| method | time per job | vs orbfast | max position error, 0-60 s | "
        f"max position error, 0-{grid[-1]:.0f} s | transition-matrix error at "
        f"{grid[-1]:.0f} s |"
    )
    print("|---|---:|---:|---:|---:|---:|")
    for name, seconds, _runs, states, stm in rows:
        if states is ref_states:
            cells = ["reference"] * 3
        else:
            err = np.linalg.norm(states[:, :3] - ref_states[:, :3], axis=1) * 1e3
            stm_err = scaled_stm_error(y0, stm, ref_stm)[-1]
            cells = [fmt_metres(err[near].max()), fmt_metres(err.max()), f"{stm_err:.1e}"]
        print(
            f"| {name} | {fmt_seconds(seconds)} | {seconds / base:,.1f}x | "
            + " | ".join(cells)
            + " |"
        )
    if heyoka is None:
        print("\nheyoka.py is not installed (pip install heyoka): its row is left out.")
    else:
        print(
            f"\nheyoka's one-off JIT compilation (compact mode): {compile_time:.2f} s. "
            "Times are the best of repeated runs."
        )


def fmt_seconds(seconds):
    for unit, factor in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= factor:
            return f"{seconds / factor:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def fmt_metres(metres):
    if metres >= 1000:
        return f"{metres / 1000:.3g} km"
    if metres >= 1:
        return f"{metres:.3g} m"
    for unit, factor in (("mm", 1e-3), ("um", 1e-6)):
        if metres >= factor:
            return f"{metres / factor:.3g} {unit}"
    return f"{metres * 1e9:.3g} nm"


if __name__ == "__main__":
    main()
