"""Propagation over any span with orbfast.propagate and orbfast.propagate_many: the
accuracy of every orbit class over days to a month, the error against time, and the
throughput of a catalogue.

Run:  python examples/propagate_span.py [--out DIR]
      (needs the `examples` extra: scipy, matplotlib, sgp4; with heyoka.py installed,
      pip install heyoka, the reference is heyoka's and the run takes a few minutes)

1. Accuracy table. Eleven orbits, from a 500 km LEO to MEO, GEO, Molniya, GTO, HEO,
   retrograde (i = 180 deg and 179.99 deg) and eccentricities 0.99 to 0.9999 (the last
   three from just before a perigee 1.1 Earth radii from the centre), each propagated by
   orbfast.propagate with return_info=True, at the automatic order, to outputs every
   --step seconds (600) over each of --spans days (1, 7, 30): at tol 1e-6 km (the
   default) over every span, at 1e-3 and 1e-9 km over the longest. The largest position
   error over the outputs is measured against a tight integration of the Cartesian J2
   equations of motion: heyoka.py's Taylor integrator in extended precision (80-bit long
   double, tol 1e-19) when heyoka is installed, else SciPy's DOP853 at rtol 1e-13
   (slower, and blind to errors below its own). Printed as Markdown tables with the
   steps taken and return_info's error estimate.
2. Error against time (figure span_accuracy.png): the LEO and the Molniya orbit of the
   table over the longest span at tol 1e-3, 1e-6 and 1e-9 km, with tol times the steps
   taken so far: the bound the error keeps.
3. Throughput (figure span_throughput.png). A catalogue of bound orbits from LEO to MEO,
   GEO and HEO (drawn with a fixed seed) propagated over one day to outputs one minute
   apart, without transition matrices, by orbfast.propagate_many with threads=1 and
   threads=2, for N = 10 to 10 000 states (--sizes); python-sgp4's SatrecArray on
   satellites made from the same orbits' elements as a yardstick (a different force
   model: SGP4, not J2 alone). Each time is the best of --repeats calls, the methods
   taking turns; CPU times and the load average are printed beside them.

Figures go to --out (default examples/output/, which git ignores); `--out docs/figures`
regenerates the README's.
"""

import argparse
import math
import os
import time

import numpy as np
from _j2_support import (  # helpers beside this script
    J2,
    MU,
    RE,
    acceleration_and_gradient,
    add_output_argument,
    fmt_length,
    heyoka_j2_equations,
    kepler_to_cartesian,
)

import orbfast

DAY = 86400.0
TOL = 1e-6  # km: the default, 1 mm per step
OTHER_TOLS = (1e-3, 1e-9)  # km: 1 m and 1 um per step
REFERENCE_RTOL = 1e-13  # DOP853, without heyoka

# name: (label, classical elements: a (km), e, i (deg), RAAN, argument of perigee, true
# anomaly (rad)).
ORBITS = {
    "leo": ("LEO 500 km, e 0.001, i 51.6°", (RE + 500.0, 0.001, 51.6, 0.3, 0.0, 1.0)),
    "meo": ("MEO a 26 560 km, e 0.01, i 55°", (26560.0, 0.01, 55.0, 1.0, 0.5, 2.0)),
    "geo": ("GEO e 0.0002, i 0.05°", (42164.0, 0.0002, 0.05, 1.0, 0.5, 2.0)),
    "molniya": ("Molniya e 0.74, i 63.4°", (26600.0, 0.74, 63.4, 4.71, 0.5, -0.3)),
    "gto": ("GTO a 24 400 km, e 0.73, i 27°", (24400.0, 0.73, 27.0, 3.0, 0.2, -0.3)),
    "heo": ("HEO e 0.9, perigee 1.15 Re", (RE * 1.15 / 0.1, 0.9, 40.0, 1.0, 2.0, -0.3)),
    "i180": ("i 180°, 700 km, e 0.01", (RE + 700.0, 0.01, 180.0, 0.0, 0.3, 1.0)),
    "i179.99": ("i 179.99°, 700 km, e 0.01", (RE + 700.0, 0.01, 179.99, 0.2, 0.3, 1.0)),
    "e0.99": ("e 0.99, perigee 1.1 Re", (RE * 1.1 / 0.01, 0.99, 30.0, 1.0, 2.0, -0.05)),
    "e0.999": ("e 0.999, perigee 1.1 Re", (RE * 1.1 / 1e-3, 0.999, 30.0, 1.0, 2.0, -0.02)),
    "e0.9999": ("e 0.9999, perigee 1.1 Re", (RE * 1.1 / 1e-4, 0.9999, 30.0, 1.0, 2.0, -0.01)),
}
FIGURE_ORBITS = ("leo", "molniya")

# The catalogue's mix: share of the states, and how each class draws a (or perigee and
# apogee altitudes), e and i. Altitudes above RE in km, angles in degrees.
CATALOGUE = {
    "LEO": 0.55,  # altitude 350-2000 km, e < 0.02, i 0-100 deg
    "MEO": 0.15,  # a 25 500-29 600 km (navigation), e < 0.02, i 50-65 deg
    "GEO": 0.15,  # a within 50 km of 42 164 km, e < 0.001, i < 5 deg
    "HEO": 0.15,  # perigee 300-1500 km, apogee 20 000-40 000 km, i 7-65 deg
}
STEP = 60.0  # s between the catalogue's outputs


def orbit_state(name):
    a, e, i, raan, argp, nu = ORBITS[name][1]
    return kepler_to_cartesian(a, e, math.radians(i), raan, argp, nu)


def length(km):
    """A length in the unit that reads best, for the tables."""
    return "NaN" if not math.isfinite(km) else fmt_length(km).replace(" um", " µm")


# --- the reference ---------------------------------------------------------------------


def heyoka_reference():
    """(name, function (y0, grid) -> states (M, 6)) of heyoka.py's Taylor integrator in
    extended precision, or None without heyoka."""
    equations = heyoka_j2_equations()
    if equations is None:
        return None
    import heyoka as hy

    def states(y0, grid):
        ta = hy.taylor_adaptive(
            equations,
            np.array(y0, dtype=np.longdouble),
            tol=np.longdouble(1e-19),
            fp_type=np.longdouble,
        )
        outcome, *_, out = ta.propagate_grid(grid.astype(np.longdouble))
        if outcome != hy.taylor_outcome.time_limit:
            raise RuntimeError(f"heyoka stopped: {outcome}")
        return out.astype(float)

    return "heyoka.py Taylor integrator, 80-bit long double, tol 1e-19", states


def scipy_reference():
    """(name, function (y0, grid) -> states (M, 6)) of SciPy's DOP853 at REFERENCE_RTOL."""
    from scipy.integrate import solve_ivp

    def rhs(t, s):
        return np.concatenate([s[3:], acceleration_and_gradient(s[:3])[0]])

    def states(y0, grid):
        sol = solve_ivp(
            rhs,
            (0.0, grid[-1]),
            y0,
            method="DOP853",
            t_eval=grid,
            rtol=REFERENCE_RTOL,
            atol=1e-15,
        )
        if not sol.success:
            raise RuntimeError(sol.message)
        return sol.y.T.copy()

    return f"SciPy DOP853, rtol {REFERENCE_RTOL:g}", states


def reference(kind):
    """The reference integration asked for: heyoka's when it is installed (auto)."""
    found = heyoka_reference() if kind in ("auto", "heyoka") else None
    if found is None and kind == "heyoka":
        raise SystemExit("heyoka is not installed (pip install heyoka)")
    return found or scipy_reference()


# --- 1. the accuracy table -----------------------------------------------------------------


def measure(y0, grid, ref, tol):
    """One propagation with return_info: (largest position error, steps, estimate, CPU s),
    or None when tol is below what doubles resolve for the orbit."""
    cpu = time.process_time()
    try:
        states, _, info = orbfast.propagate(y0, grid, J2, RE, MU, tol=tol, return_info=True)
    except RuntimeError as exc:
        if "no step meets tol" not in str(exc):
            raise
        return None
    cpu = time.process_time() - cpu
    error = float(np.linalg.norm(states[:, :3] - ref[:, :3], axis=1).max())
    return error, info["steps"], info["error_estimate"], cpu


def tol_text(tol):
    """1e-06 as 1e-6."""
    mantissa, exponent = f"{tol:.0e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def span_label(days):
    return f"{days:g} day" + ("" if days == 1 else "s")


def accuracy_table(args, ref_states, ref_name):
    """Measure every orbit of args.orbits; print the Markdown tables. Returns the
    reference states of each orbit on the longest span's grid."""
    longest = max(args.spans)
    grid = np.arange(0.0, longest * DAY + args.step / 2, args.step)
    refs, rows, ratios, quality, cpu_total = {}, [], [], [], 0.0
    start = time.perf_counter()
    for name in args.orbits:
        y0 = orbit_state(name)
        refs[name] = ref_states(y0, grid)
        cells = {}
        for days in args.spans:
            part = grid <= days * DAY + 1e-9
            cells[TOL, days] = measure(y0, grid[part], refs[name][part], TOL)
        for tol in OTHER_TOLS:
            cells[tol, longest] = measure(y0, grid, refs[name], tol)
        for (tol, _), measured in cells.items():
            if measured is not None:
                error, steps, estimate, cpu = measured
                ratios.append(error / (tol * steps))
                quality.append(estimate / error)
                cpu_total += cpu
        rows.append((ORBITS[name][0], floor(y0), cells))
    seconds = time.perf_counter() - start

    print(
        f"Accuracy: orbfast.propagate at the automatic order, outputs every {args.step:g} s, "
        f"against {ref_name}. error: the largest position distance from the reference over "
        "the outputs; estimate: return_info's error_estimate; steps: return_info's steps.\n"
    )
    head = "| orbit |" + "".join(
        f" {span_label(d)}: error | estimate | steps |" for d in args.spans
    )
    print(f"tol = {tol_text(TOL)} km (the default, order {order_for(TOL)}):\n")
    print(head)
    print("|---|" + "---:|---:|---:|" * len(args.spans))
    for label, resolved, cells in rows:
        print(f"| {label} |" + "".join(cell(cells[TOL, d], resolved) for d in args.spans))
    print(f"\nOver {span_label(longest)} at the other tolerances:\n")
    print(
        "| orbit |"
        + "".join(
            f" tol {tol_text(tol)} km (order {order_for(tol)}): error | estimate | steps |"
            for tol in OTHER_TOLS
        )
    )
    print("|---|" + "---:|---:|---:|" * len(OTHER_TOLS))
    for label, resolved, cells in rows:
        print(f"| {label} |" + "".join(cell(cells[tol, longest], resolved) for tol in OTHER_TOLS))
    print(
        f"\nError / (tol x steps): {min(ratios):.2g} to {max(ratios):.2g} over every cell "
        f"(the bound holds where it is at most 1); estimate / error: {min(quality):.2f} to "
        f"{max(quality):.2f}. The propagations took {cpu_total:.2f} s of CPU with their "
        f"estimates; the whole table {seconds:.0f} s with the reference "
        f"(load average {os.getloadavg()[0]:.1f})."
    )
    return grid, refs


def floor(y0):
    """The finest tol the orbit takes: 16 DBL_EPSILON times its semi-major axis (of its
    two-body energy, within a part in 10^3 of the J2 one)."""
    r, v2 = np.linalg.norm(y0[:3]), y0[3:] @ y0[3:]
    return 16.0 * np.finfo(float).eps / (2.0 / r - v2 / MU)


def cell(measured, resolved):
    """Three Markdown cells: error, estimate, steps, or the refusal of a tol too fine."""
    if measured is None:
        return f" no step meets tol (below 16 ε a = {length(resolved)}) | | |"
    error, steps, estimate, _ = measured
    return f" {length(error)} | {length(estimate)} | {steps:,} |"


def order_for(tol):
    """The automatic order (ceil(-ln(tol/Re)/2) + 1, from 2 to 16)."""
    return int(min(16, max(2, math.ceil(-math.log(tol / RE) / 2) + 1)))


# --- 2. error against time -------------------------------------------------------------------


def error_figure(args, plt, grid, refs, ref_states, ref_name):
    """Position error against time for the figure's orbits, with tol times the steps."""
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    t = grid[1:]
    marks = np.unique(np.geomspace(t[0], t[-1], 24).round())
    for name, ax in zip(FIGURE_ORBITS, axes):
        y0 = orbit_state(name)
        ref = refs[name] if name in refs else ref_states(y0, grid)
        for k, tol in enumerate(sorted((TOL, *OTHER_TOLS), reverse=True)):
            states, _ = orbfast.propagate(y0, t, J2, RE, MU, tol=tol)
            error = np.linalg.norm(states[:, :3] - ref[1:, :3], axis=1)
            ax.loglog(t / DAY, error * 1e3, color=f"C{k}", lw=1, label=f"tol = {tol:g} km")
            steps = [
                orbfast.propagate(y0, [m], J2, RE, MU, tol=tol, return_info=True)[2]["steps"]
                for m in marks
            ]
            ax.loglog(marks / DAY, tol * np.array(steps) * 1e3, color=f"C{k}", ls=":", lw=1)
        ax.set_title(ORBITS[name][0], fontsize=10)
        ax.set_xlabel("time from epoch [days]")
        ax.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("position error [m]")
    axes[0].legend(fontsize=9)
    fig.suptitle(
        f"orbfast.propagate (automatic order) against {ref_name}; dotted: tol times the "
        "steps taken, the bound",
        fontsize=10,
    )
    fig.tight_layout()
    out = args.outdir / "span_accuracy.png"
    fig.savefig(out, dpi=90)
    print(f"\nFigure of the error against time: {out}")


# --- 3. throughput -------------------------------------------------------------------------


def day_grid(days):
    """Outputs one minute apart from 0 to `days` days (the last one included)."""
    return np.arange(0.0, days * DAY + STEP / 2, STEP)


def catalogue_elements(n, seed=2024):
    """Classical elements of n bound orbits, columns a (km), e, i, RAAN, argument of
    perigee, mean anomaly (rad): the CATALOGUE mix, its classes interleaved so that the
    first rows of a catalogue hold the same mix (the timings of its first N states are
    those of a smaller catalogue)."""
    rng = np.random.default_rng(seed)
    counts = np.floor(np.array(list(CATALOGUE.values())) * n).astype(int)
    counts[0] += n - counts.sum()
    parts, places = [], []
    for name, k in zip(CATALOGUE, counts):
        if name == "LEO":
            a, e = RE + rng.uniform(350.0, 2000.0, k), rng.uniform(0.0, 0.02, k)
            i = rng.uniform(0.0, 100.0, k)
        elif name == "MEO":
            a, e = rng.uniform(25500.0, 29600.0, k), rng.uniform(0.0, 0.02, k)
            i = rng.uniform(50.0, 65.0, k)
        elif name == "GEO":
            a, e = rng.uniform(42114.0, 42214.0, k), rng.uniform(0.0, 0.001, k)
            i = rng.uniform(0.0, 5.0, k)
        else:
            rp = RE + rng.uniform(300.0, 1500.0, k)
            ra = RE + rng.uniform(20000.0, 40000.0, k)
            a, e = (rp + ra) / 2.0, (ra - rp) / (ra + rp)
            i = rng.uniform(7.0, 65.0, k)
        angles = rng.uniform(0.0, 2.0 * math.pi, (3, k))
        parts.append(np.column_stack([a, e, np.radians(i), *angles]))
        # The class's rows spread evenly over the catalogue, each at a random place
        # within its own stretch.
        places.append((np.arange(k) + rng.uniform(0.0, 1.0, k)) / max(k, 1))
    return np.concatenate(parts)[np.argsort(np.concatenate(places), kind="stable")]


def true_anomaly(e, mean_anomaly):
    """Two-body true anomaly from the mean anomaly (Newton on Kepler's equation)."""
    E = mean_anomaly + e * np.sin(mean_anomaly)
    for _ in range(50):
        E = E - (E - e * np.sin(E) - mean_anomaly) / (1.0 - e * np.cos(E))
    return 2.0 * np.arctan2(np.sqrt(1.0 + e) * np.sin(E / 2), np.sqrt(1.0 - e) * np.cos(E / 2))


def catalogue_states(elements):
    """Cartesian states (N, 6), km and km/s, of the two-body orbits of the elements."""
    nu = true_anomaly(elements[:, 1], elements[:, 5])
    return np.array([kepler_to_cartesian(*row[:5], v) for row, v in zip(elements, nu)])


def sgp4_satellites(elements):
    """python-sgp4 satellites (a list of Satrec) with the catalogue's elements as their
    mean elements (no drag), and their epoch (whole Julian day, fraction); None without
    sgp4."""
    try:
        from sgp4.api import WGS72, Satrec, jday
    except ImportError:
        return None
    jd, fr = jday(2024, 1, 1, 0, 0, 0.0)
    epoch = jd + fr - 2433281.5  # days since 1949 December 31 00:00 UT
    satellites = []
    for k, (a, e, i, raan, argp, mean) in enumerate(elements):
        sat = Satrec()
        n_per_minute = math.sqrt(MU / a**3) * 60.0
        sat.sgp4init(WGS72, "i", k, epoch, 0.0, 0.0, 0.0, e, argp, i, mean, n_per_minute, raan)
        satellites.append(sat)
    return satellites, (jd, fr)


def sgp4_job(satellites, epoch, t):
    """Error codes, positions and velocities of every satellite (a SatrecArray) at the
    offsets t (s) from the epoch, in one vectorised call."""
    jd, fr = epoch
    return satellites.sgp4(np.full(len(t), jd), fr + t / DAY)


def best_of(jobs, repeats):
    """{name: (seconds, CPU seconds)} of the fastest call of each job {name: job()}, the
    jobs taking turns. The CPU seconds count every thread of this process: over the
    seconds, they are the cores the call had, which other work on the machine can take."""
    best = dict.fromkeys(jobs, (math.inf, math.nan))
    for _ in range(repeats):
        for name, job in jobs.items():
            cpu, start = time.process_time(), time.perf_counter()
            job()
            seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
            if seconds < best[name][0]:
                best[name] = (seconds, cpu)
    return best


def throughput(args, plt):
    """State-days per second of propagate_many at 1 and 2 threads, and of sgp4."""
    sizes = [int(n) for n in args.sizes.split(",")]
    t = day_grid(1.0)
    elements = catalogue_elements(max(sizes))
    states = catalogue_states(elements)
    sgp4 = sgp4_satellites(elements)
    load_start = os.getloadavg()[0]
    print(
        f"\nThroughput: a catalogue over one day, {len(t)} outputs, no transition matrices "
        f"(mix: {', '.join(f'{v:.0%} {k}' for k, v in CATALOGUE.items())}); "
        f"best of {args.repeats} calls; this machine has {os.cpu_count()} cores; "
        f"load average {load_start:.1f}:"
    )
    rates = {"threads=1": [], "threads=2": [], "sgp4": []}
    print(
        "\n| N | µs per state-day (CPU), threads=1 | threads=2 | threads=2 speed-up (cores "
        "it had) | python-sgp4 |"
    )
    print("|---:|---:|---:|---:|---:|")
    for n in sizes:
        y0 = states[:n]
        jobs = {
            "threads=1": lambda y0=y0: orbfast.propagate_many(y0, t, J2, RE, MU, threads=1),
            "threads=2": lambda y0=y0: orbfast.propagate_many(y0, t, J2, RE, MU, threads=2),
        }
        if sgp4 is not None:
            from sgp4.api import SatrecArray

            satellites = SatrecArray(sgp4[0][:n])
            jobs["sgp4"] = lambda s=satellites: sgp4_job(s, sgp4[1], t)
        best = best_of(jobs, args.repeats)
        for name, (seconds, _) in best.items():
            rates[name].append(n / seconds)
        cells = {
            name: f"{seconds / n * 1e6:.0f} ({cpu / n * 1e6:.0f})"
            for name, (seconds, cpu) in best.items()
        }
        (one, _), (two, cpu) = best["threads=1"], best["threads=2"]
        print(
            f"| {n:,} | {cells['threads=1']} | {cells['threads=2']} | {one / two:.2f}x "
            f"({cpu / two:.1f}) | {cells.get('sgp4', 'not installed')} |"
        )
    one = orbfast.propagate_many(states[: sizes[-1]], t, J2, RE, MU, threads=1)
    two = orbfast.propagate_many(states[: sizes[-1]], t, J2, RE, MU, threads=2)
    print(
        f"  threads=2 gives the same bits as threads=1 for all {sizes[-1]} states: "
        f"{np.array_equal(one, two, equal_nan=True)}"
    )
    load_end = os.getloadavg()[0]
    print(
        "  A state-day is one state propagated over one day to its 1441 outputs. SGP4 is "
        "another force model (mean elements with its own perturbations), timed as the "
        "everyday yardstick of catalogue work, not as an equal. threads=2 can be up to twice "
        "as fast as threads=1 only when two cores are free: 'it had' counts the cores its "
        f"call got. Load average at the end: {load_end:.1f}."
    )
    if sgp4 is None:
        print("  python-sgp4 is not installed (pip install sgp4): its line is left out.")
        del rates["sgp4"]

    fig, ax = plt.subplots(figsize=(6, 4.2))
    styles = {"threads=1": "o-", "threads=2": "s-", "sgp4": "k--"}
    labels = {
        "threads=1": "propagate_many, threads=1",
        "threads=2": "propagate_many, threads=2",
        "sgp4": "python-sgp4 SatrecArray (SGP4 model)",
    }
    for name, values in rates.items():
        ax.loglog(sizes, values, styles[name], label=labels[name])
    ax.set_xlabel("catalogue size N")
    ax.set_ylabel("state-days per second")
    load = f"{min(load_start, load_end):.1f}-{max(load_start, load_end):.1f}"
    ax.set_title(
        f"One day to 1-minute outputs, no transition matrices\n{os.cpu_count()} cores, "
        f"load average {load} during the run",
        fontsize=10,
    )
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=9)
    fig.tight_layout()
    out = args.outdir / "span_throughput.png"
    fig.savefig(out, dpi=90)
    print(f"  figure: {out}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_output_argument(parser)
    parser.add_argument(
        "--spans", default="1,7,30", help="comma-separated spans of the table, days"
    )
    parser.add_argument("--step", type=float, default=600.0, help="s between the outputs")
    parser.add_argument(
        "--orbits", default=",".join(ORBITS), help=f"comma-separated, of {', '.join(ORBITS)}"
    )
    parser.add_argument(
        "--reference",
        choices=("auto", "heyoka", "scipy"),
        default="auto",
        help="the tight integration: heyoka.py's when installed (auto), or SciPy's DOP853",
    )
    parser.add_argument(
        "--sizes", default="10,100,1000,10000", help="comma-separated catalogue sizes N"
    )
    parser.add_argument("--repeats", type=int, default=3, help="calls per timing (best kept)")
    args = parser.parse_args(argv)
    args.spans = [float(d) for d in args.spans.split(",")]
    args.orbits = args.orbits.split(",")
    unknown = set(args.orbits) - set(ORBITS)
    if unknown:
        parser.error(f"unknown orbits {sorted(unknown)}")

    import matplotlib

    matplotlib.use("Agg")  # headless: only files are written
    import matplotlib.pyplot as plt

    args.outdir.mkdir(parents=True, exist_ok=True)
    ref_name, ref_states = reference(args.reference)
    grid, refs = accuracy_table(args, ref_states, ref_name)
    error_figure(args, plt, grid, refs, ref_states, ref_name)
    throughput(args, plt)


if __name__ == "__main__":
    main()
