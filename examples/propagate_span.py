"""Propagation over any span with orbfast.propagate and orbfast.propagate_many: position
error against time for a LEO and a Molniya orbit, and the throughput of a catalogue.

Run:  python examples/propagate_span.py [--out DIR]
      (needs the `examples` extra: scipy, matplotlib, sgp4)

1. Accuracy. A 500 km LEO (e = 0.0012, i = 51.6 deg) over --days (1) and a Molniya orbit
   (a = 26 600 km, e = 0.74, i = 63.4 deg, from perigee) over --molniya-days (3), to
   outputs one minute apart, by orbfast.propagate (with transition matrices) at the
   default order and tol = 1e-3, 1e-6 and 1e-8 km, against SciPy's DOP853 on the
   Cartesian J2 equations of motion at rtol = atol = 1e-13. Figure: span_accuracy.png.
2. Throughput. A catalogue of bound orbits from LEO to MEO, GEO and HEO (drawn with a
   fixed seed) propagated over one day to outputs one minute apart, without transition
   matrices, by orbfast.propagate_many with threads=1 and threads=2, for N = 10 to 1000
   states (--sizes); python-sgp4's SatrecArray on satellites made from the same orbits'
   elements as a yardstick (a different force model: SGP4, not J2 alone). Each time is the
   best of --repeats calls, the methods taking turns. Figure: span_throughput.png.

Figures go to --out (default examples/output/, which git ignores); `--out docs/figures`
regenerates the README's.
"""

import argparse
import math
import os
import time
from pathlib import Path

import numpy as np
from _j2_support import (  # helpers beside this script
    J2,
    MU,
    RE,
    fmt_length,
    integrate,
    kepler_to_cartesian,
)

import orbfast

DEFAULT_OUTPUT = Path(__file__).resolve().parent / "output"
TOLERANCES = (1e-3, 1e-6, 1e-8)  # km: 1 m, 1 mm, 10 um per step
REFERENCE_RTOL = 1e-13
STEP = 60.0  # s between outputs
DAY = 86400.0

# Classical elements: a (km), e, i, RAAN, argument of perigee, true anomaly (rad).
LEO = (RE + 500.0, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
MOLNIYA = (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), 0.0)

# The catalogue's mix: share of the states, and how each class draws a (or perigee and
# apogee altitudes), e and i. Altitudes above RE in km, angles in degrees.
CATALOGUE = {
    "LEO": 0.55,  # altitude 350-2000 km, e < 0.02, i 0-100 deg
    "MEO": 0.15,  # a 25 500-29 600 km (navigation), e < 0.02, i 50-65 deg
    "GEO": 0.15,  # a within 50 km of 42 164 km, e < 0.001, i < 5 deg
    "HEO": 0.15,  # perigee 300-1500 km, apogee 20 000-40 000 km, i 7-65 deg
}


def leo_state():
    return kepler_to_cartesian(*LEO)


def molniya_state():
    return kepler_to_cartesian(*MOLNIYA)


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


def accuracy(args, plt):
    """Errors of propagate against DOP853 for both orbits, printed and plotted."""
    orbits = [
        ("LEO 500 km, e = 0.0012, i = 51.6°", leo_state(), args.days),
        ("Molniya e = 0.74, i = 63.4°, from perigee", molniya_state(), args.molniya_days),
    ]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.2), sharey=True)
    print(
        f"Accuracy: orbfast.propagate at order 10 (the default), outputs every {STEP:.0f} s, "
        f"against DOP853 at rtol {REFERENCE_RTOL:g}:"
    )
    for (label, y0, days), ax in zip(orbits, axes):
        t = day_grid(days)
        start = time.perf_counter()
        ref = integrate(y0, t, rtol=REFERENCE_RTOL, atol=REFERENCE_RTOL)[0]
        ref_seconds = time.perf_counter() - start
        print(f"  {label}, {days:g} days, {len(t)} outputs (DOP853 took {ref_seconds:.1f} s):")
        for k, tol in enumerate(TOLERANCES):
            start = time.perf_counter()
            y, _ = orbfast.propagate(y0, t, J2, RE, MU, tol=tol)
            seconds = time.perf_counter() - start
            error = np.linalg.norm(y[:, :3] - ref[:, :3], axis=1)
            print(
                f"    tol {tol:g} km ({fmt_length(tol)} per step): largest position error "
                f"{fmt_length(error.max())}, at the end {fmt_length(error[-1])}; "
                f"one call with transition matrices {seconds * 1e3:.1f} ms"
            )
            ax.semilogy(t / 3600.0, error * 1e3, color=f"C{k}", lw=1, label=f"tol = {tol:g} km")
            ax.axhline(tol * 1e3, color=f"C{k}", ls=":", lw=1)
        ax.set_title(label, fontsize=10)
        ax.set_xlabel("time from epoch [h]")
        ax.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("position error [m]")
    axes[0].legend(fontsize=9)
    fig.suptitle(
        f"orbfast.propagate (order 10) against DOP853 (rtol {REFERENCE_RTOL:g}); "
        "dotted: tol, the bound on each step's estimated error",
        fontsize=10,
    )
    fig.tight_layout()
    out = args.out / "span_accuracy.png"
    fig.savefig(out, dpi=90)
    print(f"  figure: {out}")
    print(
        "  tol bounds the estimated truncation error of each step, not the error over the "
        "span: the steps' errors add up, and the error after many revolutions grows beyond "
        "tol, most where the orbit moves fastest (the Molniya's perigee passes)."
    )


def throughput(args, plt):
    """State-days per second of propagate_many at 1 and 2 threads, and of sgp4."""
    sizes = [int(n) for n in args.sizes.split(",")]
    t = day_grid(1.0)
    elements = catalogue_elements(max(sizes))
    states = catalogue_states(elements)
    sgp4 = sgp4_satellites(elements)
    print(
        f"\nThroughput: catalogue over one day, {len(t)} outputs, no transition matrices "
        f"(mix: {', '.join(f'{v:.0%} {k}' for k, v in CATALOGUE.items())}); "
        f"best of {args.repeats} calls; this machine has {os.cpu_count()} cores; "
        f"load average {os.getloadavg()[0]:.1f}:"
    )
    load_start = os.getloadavg()[0]
    rates = {"threads=1": [], "threads=2": [], "sgp4": []}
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
        line = f"  N = {n:5d}: " + ", ".join(
            f"{name} {seconds / n * 1e3:.2f} ms per state-day"
            for name, (seconds, _) in best.items()
        )
        (one, _), (two, cpu) = best["threads=1"], best["threads=2"]
        print(f"{line}; threads=2 is {one / two:.2f}x threads=1 (it had {cpu / two:.1f} cores)")
    one = orbfast.propagate_many(states[: sizes[-1]], t, J2, RE, MU, threads=1)
    two = orbfast.propagate_many(states[: sizes[-1]], t, J2, RE, MU, threads=2)
    print(
        f"  threads=2 gives the same bits as threads=1 for all {sizes[-1]} states: "
        f"{np.array_equal(one, two, equal_nan=True)}"
    )
    print(
        "  A state-day is one state propagated over one day to its 1441 outputs. SGP4 is "
        "another force model (mean elements with its own perturbations), timed as the "
        "everyday yardstick of catalogue work, not as an equal. threads=2 can be up to twice "
        "as fast as threads=1 only when two cores are free: 'it had' counts the cores its "
        "call got."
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
    load = f"{min(load_start, os.getloadavg()[0]):.1f}-{max(load_start, os.getloadavg()[0]):.1f}"
    ax.set_title(
        f"One day to 1-minute outputs, no transition matrices\n{os.cpu_count()} cores, "
        f"load average {load} during the run",
        fontsize=10,
    )
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=9)
    fig.tight_layout()
    out = args.out / "span_throughput.png"
    fig.savefig(out, dpi=90)
    print(f"  figure: {out}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=Path, default=DEFAULT_OUTPUT, help="folder for the figures")
    parser.add_argument("--days", type=float, default=1.0, help="LEO span, days")
    parser.add_argument("--molniya-days", type=float, default=3.0, help="Molniya span, days")
    parser.add_argument("--sizes", default="10,100,1000", help="comma-separated catalogue sizes N")
    parser.add_argument("--repeats", type=int, default=3, help="calls per timing (best kept)")
    args = parser.parse_args(argv)

    import matplotlib

    matplotlib.use("Agg")  # headless: only files are written
    import matplotlib.pyplot as plt

    args.out.mkdir(parents=True, exist_ok=True)
    accuracy(args, plt)
    throughput(args, plt)


if __name__ == "__main__":
    main()
