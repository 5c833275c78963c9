"""The propagation job timed against numerical integrators, with the accuracy of each.

Run:  python examples/benchmark_integrators.py      (needs scipy; heyoka is optional:
                                                       pip install heyoka)

The job: one LEO state propagated to M offsets evenly spread over 0 to 600 s (M = 61 and
10^4 by default) with its 6x6 Cartesian transition matrices, by
- orbfast, first order: prepare_cart_coefficients_cpp + evaluate_cart_taylor_cpp;
- orbfast, TaylorPropagator.from_cartesian(..., order=k).evaluate_cartesian() for the
  orders k of --orders (preparation included in every job);
- SciPy: solve_ivp DOP853, rtol = atol = 1e-12, on the J2 equations of motion and their
  variational equations (a Python right-hand side);
- heyoka.py, when it is installed: its Taylor integrator on the same equations with
  propagate_grid, at its default tolerance (machine epsilon, compact mode) as the
  reference for the errors, and, for each order k, at the loosest tolerance (in steps of
  half a decade) whose largest position error over the job is no larger than that of
  order k: the same accuracy, at heyoka's lowest cost. Those integrators are compiled in
  both of heyoka's modes and the faster is quoted. Just-in-time compilation is done once
  and timed apart.
Without heyoka, errors are measured against DOP853 at rtol 1e-13. All jobs of one M are
timed in the same rounds, one after the other, and each keeps its best time; the tables
are printed as Markdown.
"""

import argparse
import math
import os
import random
import time

import numpy as np
from _j2_support import J2, MU, RE, integrate, kepler_to_cartesian, scaled_stm_error

import orbfast

# heyoka tolerances tried, loosest first: half-decade steps down to machine epsilon.
TOLERANCES = [10.0 ** (-k / 2) for k in range(4, 32)] + [2.220446049250313e-16]
FIRST_ORDER = "orbfast, first-order staged Taylor"
SCIPY = "SciPy DOP853, rtol 1e-12"


def best_times(jobs, budget, block=2e-3):
    """Best seconds per call of each job in `jobs` {name: job()}: the jobs take turns,
    round after round, each timed over a block of calls lasting about `block` seconds,
    until every job has had `budget` seconds and at least three rounds. Each round takes
    the jobs in a new order (shuffled, always the same way), so that no job always follows
    the same one: a job can run slower for what the one before it left behind (right
    after the first-order job at 10^4 offsets, up to a quarter slower)."""
    numbers = {}
    for name, job in jobs.items():
        start = time.perf_counter()
        job()
        once = time.perf_counter() - start
        numbers[name] = max(1, int(block / max(once, 1e-9)))
    best = dict.fromkeys(jobs, math.inf)
    spent = dict.fromkeys(jobs, 0.0)
    rounds = 0
    names = list(jobs)
    shuffle = random.Random(0).shuffle
    while rounds < 3 or min(spent.values()) < budget:
        shuffle(names)
        for name in names:
            job = jobs[name]
            start = time.perf_counter()
            for _ in range(numbers[name]):
                job()
            elapsed = time.perf_counter() - start
            best[name] = min(best[name], elapsed / numbers[name])
            spent[name] += elapsed
        rounds += 1
    return best


def orbfast_first_order(y0, grid):
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    return orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)


def orbfast_order(y0, grid, order):
    prop = orbfast.TaylorPropagator.from_cartesian(y0, J2, RE, MU, order=order)
    return prop.evaluate_cartesian(grid)


def heyoka_equations():
    """heyoka's Cartesian J2 equations of motion, [(variable, rate)], or None when heyoka
    is not installed."""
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
    return [
        (x, vx),
        (y, vy),
        (z, vz),
        (vx, c * x + k * x * (5 * s - 1)),
        (vy, c * y + k * y * (5 * s - 1)),
        (vz, c * z + k * z * (5 * s - 3)),
    ]


def heyoka_system():
    """heyoka's J2 motion with its first-order variational equations with respect to the
    initial state, or None when heyoka is not installed."""
    equations = heyoka_equations()
    if equations is None:
        return None
    import heyoka as hy

    # State slots 6 + 6 i + j hold d(component i)/d(initial component j), row-major like
    # ours.
    return hy.var_ode_sys(equations, hy.var_args.vars, order=1)


COMPILED = {}  # (tol, compact) -> (integrator, seconds its first compilation took)


def heyoka_integrator(system, y0, tol, compact):
    """A compiled integrator and the seconds its compilation took, compiled once per
    tolerance and mode."""
    import heyoka as hy

    if (tol, compact) not in COMPILED:
        start = time.perf_counter()
        ta = hy.taylor_adaptive(system, y0, tol=tol, compact_mode=compact)
        COMPILED[tol, compact] = ta, time.perf_counter() - start
    return COMPILED[tol, compact]


def heyoka_job(ta, y0, grid):
    ta.time = 0.0
    ta.state[:] = np.concatenate([y0, np.eye(6).ravel()])
    out = ta.propagate_grid(grid)[-1]
    return out[:, :6], out[:, 6:].T.reshape(6, 6, len(grid))


def position_error_m(states, ref_states):
    return float(np.linalg.norm(states[:, :3] - ref_states[:, :3], axis=1).max() * 1e3)


def loosest_tolerance(tolerances, error_at, target):
    """The first of `tolerances` (loosest first) whose error_at(tol) is at most `target`
    (the last if none is): the same accuracy at the lowest cost, for any integrator."""
    for tol in tolerances:
        if error_at(tol) <= target:
            return tol
    return tolerances[-1]


def matched_tolerance(system, y0, grid, ref_states, target_m):
    """The loosest tolerance of TOLERANCES whose largest position error over `grid` is at
    most target_m (the tightest if none is)."""

    def error_at(tol):
        ta, _ = heyoka_integrator(system, y0, tol, compact=True)
        return position_error_m(heyoka_job(ta, y0, grid)[0], ref_states)

    return loosest_tolerance(TOLERANCES, error_at, target_m)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--budget",
        type=float,
        default=1.0,
        help="seconds of repeated runs per method and M (the best time is kept)",
    )
    parser.add_argument("--horizon", type=float, default=600.0, help="last offset, s")
    parser.add_argument(
        "--offsets", default="61,10000", help="comma-separated numbers of offsets M"
    )
    parser.add_argument(
        "--orders", default="8,9,12", help="comma-separated TaylorPropagator orders"
    )
    args = parser.parse_args(argv)
    sizes = [int(m) for m in args.offsets.split(",")]
    orders = [int(k) for k in args.orders.split(",")]

    y0 = kepler_to_cartesian(6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
    # Errors are measured on the densest grid of the run.
    fine = np.linspace(0.0, args.horizon, max(sizes))
    near = fine <= 60.0

    # name -> method(grid) giving (states, stm)
    methods = {
        FIRST_ORDER: lambda grid: orbfast_first_order(y0, grid),
        **{
            f"orbfast TaylorPropagator, order {k}": (lambda grid, k=k: orbfast_order(y0, grid, k))
            for k in orders
        },
        SCIPY: lambda grid: integrate(y0, grid),
    }
    system = heyoka_system()
    notes = []
    reference = None  # the heyoka method the errors are measured against
    if system is None:
        ref_states, ref_stm = integrate(y0, fine, rtol=1e-13, atol=1e-14)
        ref_name = "DOP853 at rtol 1e-13"
        notes.append("heyoka.py is not installed (pip install heyoka): its rows are left out.")
    else:
        import heyoka as hy

        ta_ref, seconds = heyoka_integrator(system, y0, TOLERANCES[-1], compact=True)
        ref_name = f"heyoka.py {hy.__version__} at tol 2.2e-16"
        notes.append(f"JIT compilation of heyoka's reference integrator: {seconds:.2f} s.")
        ref_states, ref_stm = heyoka_job(ta_ref, y0, fine)
        reference = f"heyoka.py {hy.__version__} Taylor, tol 2.2e-16"
        methods[reference] = lambda grid: heyoka_job(ta_ref, y0, grid)

    def accuracy(states, stm):
        """Largest position errors (m) up to 60 s and over the grid, and the relative
        transition-matrix error at the last offset."""
        return (
            position_error_m(states[near], ref_states[near]),
            position_error_m(states, ref_states),
            scaled_stm_error(y0, stm, ref_stm)[-1],
        )

    errors = {name: accuracy(*method(fine)) for name, method in methods.items()}

    pairs = []  # (our method, heyoka method at the same accuracy)
    if system is not None:
        for k in orders:
            ours = f"orbfast TaylorPropagator, order {k}"
            tol = matched_tolerance(system, y0, fine, ref_states, errors[ours][1])
            candidates = {}
            for compact in (False, True):
                ta, seconds = heyoka_integrator(system, y0, tol, compact)
                mode = "compact" if compact else "non-compact"
                candidates[mode] = ta
                note = f"JIT compilation at tol {tol:.1e}, {mode} mode: {seconds:.2f} s."
                if note not in notes:
                    notes.append(note)
            name = f"heyoka.py Taylor, tol {tol:.1e} (as accurate as order {k})"
            pairs.append((ours, name, tol, candidates))
            errors[name] = accuracy(*heyoka_job(candidates["compact"], y0, fine))

    times = {}  # (name, M) -> seconds per job
    modes = {}  # (name, M) -> heyoka's faster mode
    for m in sizes:
        grid = np.linspace(0.0, args.horizon, m)
        jobs = {name: (lambda f=method, g=grid: f(g)) for name, method in methods.items()}
        for _, name, _, candidates in pairs:
            for mode, ta in candidates.items():
                jobs[(name, mode)] = lambda ta=ta, g=grid: heyoka_job(ta, y0, g)
        for key, seconds in best_times(jobs, args.budget).items():
            if isinstance(key, tuple):
                name, mode = key
                if seconds < times.get((name, m), math.inf):
                    times[name, m], modes[name, m] = seconds, mode
            else:
                times[key, m] = seconds

    print(
        f"Job: one LEO state to M offsets over 0-{args.horizon:.0f} s with 6x6 transition "
        f"matrices; errors against {ref_name} on the {len(fine)}-offset grid.\n"
        f"Measured with {environment()}. Timings depend on the machine and on these "
        "versions; the errors of DOP853 on SciPy's.\n"
    )
    time_heads = " | ".join(f"time per job, M = {m}" for m in sizes)
    print(
        "| method | max position error, 0-60 s | max position error, "
        f"0-{args.horizon:.0f} s | transition-matrix error at {args.horizon:.0f} s | "
        f"{time_heads} |"
    )
    print("|---|---:|---:|---:|" + "---:|" * len(sizes))
    for name in errors:
        if name == reference:
            cells = ["reference"] * 3
        else:
            near_m, all_m, stm_err = errors[name]
            cells = [fmt_metres(near_m), fmt_metres(all_m), f"{stm_err:.1e}"]
        cells += [fmt_seconds(times[name, m]) for m in sizes]
        print(f"| {name} | " + " | ".join(cells) + " |")

    print(
        "\nPosition errors are the largest distance from the reference over the offsets; the "
        "transition-matrix\nerror is max|D^-1 (Phi - Phi_ref) D| / max|D^-1 Phi_ref D| at the "
        "last offset, D = diag(r0, r0, r0, v0, v0, v0)\n(initial radius and speed). Times "
        "include the preparation; each is the best of its repeated runs."
    )
    if pairs:
        print("\nAt equal accuracy (heyoka's faster mode in brackets):\n")
        heads = " | ".join(f"M = {m}: ours, heyoka, heyoka / ours" for m in sizes)
        print(f"| orbfast | max position error | heyoka tolerance | its error | {heads} |")
        print("|---|---:|---:|---:|" + "---:|" * len(sizes))
        for ours, name, tol, _ in pairs:
            cells = [ours.split(", ")[1], fmt_metres(errors[ours][1]), f"{tol:.1e}"]
            cells.append(fmt_metres(errors[name][1]))
            for m in sizes:
                a, b = times[ours, m], times[name, m]
                cells.append(f"{fmt_seconds(a)}, {fmt_seconds(b)} ({modes[name, m]}), {b / a:.2f}x")
            print("| " + " | ".join(cells) + " |")
    print("\n" + " ".join(notes) + " Times are the best of interleaved repeated runs.")


def environment():
    """Processor, core count and the versions the timings were taken with."""
    import platform

    import scipy

    processor = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            names = [line.split(":", 1)[1].strip() for line in cpuinfo if "model name" in line]
        processor = names[0] if names else processor
    except OSError:
        pass
    try:
        import heyoka

        heyoka_version = f"heyoka.py {heyoka.__version__}"
    except ImportError:
        heyoka_version = "no heyoka.py"
    return (
        f"{processor}, {os.cpu_count()} cores; Python {platform.python_version()}, "
        f"NumPy {np.__version__}, SciPy {scipy.__version__}, {heyoka_version}"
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
