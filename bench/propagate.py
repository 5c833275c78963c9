"""The span propagation's jobs, each timed against its peers in the same rounds:

- one state with its transition matrices over one day (orbfast.propagate at a few order
  and tol settings) against heyoka.py's Taylor integrator with variational equations and
  SciPy's DOP853 with variational equations, each at the loosest tolerance as accurate as
  ours over the day;
- a catalogue over one day without transition matrices (orbfast.propagate_many at 1 and 2
  threads) against python-sgp4's vectorised SatrecArray.

The jobs are the examples' own: the orbits, the catalogue and its SGP4 satellites come
from examples/propagate_span.py; heyoka's system, its compiled integrators and the search
for the loosest matching tolerance from examples/benchmark_integrators.py; the DOP853
integration from examples/_j2_support.py. They import the orbfast the benchmark has
already loaded, so they measure the build being benchmarked.
"""

import gc
import importlib.metadata
import math
import os
import sys
import time

import numpy as np
from report import fmt_r
from timing import measure

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
sys.path.insert(0, EXAMPLES)

import benchmark_integrators as bi  # noqa: E402
import propagate_span as span  # noqa: E402
from _j2_support import J2, MU, RE, integrate  # noqa: E402

# (order, tol km) settings timed on each orbit: from metres to micrometres over the LEO's
# day, and the default on the Molniya orbit.
LEO_SETTINGS = [(10, 1e-3), (10, 1e-6), (12, 1e-6), (16, 1e-9)]
MOLNIYA_SETTINGS = [(10, 1e-6)]
# DOP853 rtol = atol tried, loosest first.
DOP853_RTOLS = [10.0**-k for k in range(8, 14)]
REFERENCE_RTOL = 1e-13
EPSILON = bi.TOLERANCES[-1]


def version(name):
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return None


def max_error_m(states, ref_states):
    return float(np.linalg.norm(states[:, :3] - ref_states[:, :3], axis=1).max() * 1e3)


def single_state(orbfast, rounds):
    """Per orbit: rows of (our setting, its error and time; heyoka's matched tolerance,
    error, time and faster mode; DOP853's matched rtol, error and time), all of one orbit
    timed in the same rounds, and notes on the reference and the compilations."""
    system = bi.heyoka_system()
    grid = span.day_grid(1.0)
    orbits = [
        ("LEO 500 km, e = 0.0012, i = 51.6°", span.leo_state(), LEO_SETTINGS),
        ("Molniya, e = 0.74, i = 63.4°, from perigee", span.molniya_state(), MOLNIYA_SETTINGS),
    ]
    out = dict(orbits=[], outputs=len(grid), notes=[], rounds=rounds)
    if system is None:
        out["reference"] = f"DOP853 at rtol {REFERENCE_RTOL:g}"
        out["notes"].append(
            "heyoka.py is not installed here (pip install heyoka): its columns are empty and "
            f"errors are measured against DOP853 at rtol {REFERENCE_RTOL:g}."
        )
    else:
        out["reference"] = f"heyoka.py at tol {EPSILON:.1e}"
    compile_seconds = []
    for label, y0, settings in orbits:
        print(f"  {label} ...", flush=True)
        if system is None:
            ref = integrate(y0, grid, rtol=REFERENCE_RTOL, atol=REFERENCE_RTOL)[0]
        else:
            ta, _ = bi.heyoka_integrator(system, y0, EPSILON, compact=True)
            ref = bi.heyoka_job(ta, y0, grid)[0]

        dop_errors = {}

        def dop_error(rtol, y0=y0, ref=ref, dop_errors=dop_errors):
            if rtol not in dop_errors:
                dop_errors[rtol] = max_error_m(integrate(y0, grid, rtol, rtol)[0], ref)
            return dop_errors[rtol]

        rows, impls = [], {}
        for order, tol in settings:
            row = dict(order=order, tol=tol)
            row["error"] = max_error_m(orbfast.propagate(y0, grid, J2, RE, MU, order, tol)[0], ref)
            impls["ours", order, tol] = (orbfast.propagate, (y0, grid, J2, RE, MU, order, tol))
            rtol = bi.loosest_tolerance(DOP853_RTOLS, dop_error, row["error"])
            row.update(dop_rtol=rtol, dop_error=dop_errors[rtol])
            impls["dop", rtol] = (integrate, (y0, grid, rtol, rtol))
            if system is not None:
                htol = bi.matched_tolerance(system, y0, grid, ref, row["error"])
                for compact in (False, True):
                    ta, seconds = bi.heyoka_integrator(system, y0, htol, compact)
                    compile_seconds.append(seconds)
                    impls["heyoka", htol, compact] = (bi.heyoka_job, (ta, y0, grid))
                ta, _ = bi.heyoka_integrator(system, y0, htol, compact=True)
                row.update(hey_tol=htol, hey_error=max_error_m(bi.heyoka_job(ta, y0, grid)[0], ref))
            rows.append(row)

        # DOP853 takes seconds per job: it is timed in the first three rounds only.
        best, _ = measure(impls, rounds, max_round_seconds=0.5, block=0.05, stat=np.min)
        for row in rows:
            row["time"] = best["ours", row["order"], row["tol"]]
            row["dop_time"] = best["dop", row["dop_rtol"]]
            if "hey_tol" in row:
                modes = {c: best["heyoka", row["hey_tol"], c] for c in (False, True)}
                compact = min(modes, key=modes.get)
                row.update(hey_time=modes[compact], hey_mode=compact)
            print(
                f"    order {row['order']}, tol {row['tol']:g}: {row['error']:.3g} m in "
                f"{row['time'] * 1e3:.2f} ms; heyoka/ours "
                f"{fmt_r(row.get('hey_time', math.nan) / row['time'])}, DOP853/ours "
                f"{fmt_r(row['dop_time'] / row['time'])}",
                flush=True,
            )
        out["orbits"].append(dict(label=label, rows=rows))
    if compile_seconds:
        out["notes"].append(
            f"heyoka's just-in-time compilation took {min(compile_seconds):.2f} to "
            f"{max(compile_seconds):.2f} s per integrator, done once and not counted."
        )
    return out


def best_rounds(jobs, rounds):
    """{name: (wall seconds, CPU seconds)} of the fastest call of each job {name: (fn,
    args)} over `rounds` rounds in which the jobs take turns. The CPU seconds are the
    process's, over all its threads: CPU / wall of a threaded call is the number of cores
    it had, which tells the machine's load apart from the code's own scaling."""
    best = dict.fromkeys(jobs, (math.inf, math.nan))
    for _ in range(rounds):
        for name, (fn, args) in jobs.items():
            gc.collect()
            cpu, wall = time.process_time(), time.perf_counter()
            result = fn(*args)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            del result  # freeing the results is not the job's
            if wall < best[name][0]:
                best[name] = (wall, cpu)
    return best


def catalogue(orbfast, n, rounds):
    """Wall and CPU seconds per job of propagate_many at 1 and 2 threads and of
    python-sgp4 over the same n orbits, the best of `rounds` interleaved rounds, with the
    load around them."""
    grid = span.day_grid(1.0)
    elements = span.catalogue_elements(n)
    states = span.catalogue_states(elements)
    # Also the first call of each job, untimed.
    _, status = orbfast.propagate_many(states, grid, J2, RE, MU, return_status=True)
    jobs = {
        "threads=1": (orbfast.propagate_many, (states, grid, J2, RE, MU, 10, 1e-6, False, 1)),
        "threads=2": (orbfast.propagate_many, (states, grid, J2, RE, MU, 10, 1e-6, False, 2)),
    }
    satellites = span.sgp4_satellites(elements)
    sgp4_failed = None
    if satellites is not None:
        from sgp4.api import SatrecArray

        array = SatrecArray(satellites[0])
        jobs["sgp4"] = (span.sgp4_job, (array, satellites[1], grid))
        sgp4_failed = int((span.sgp4_job(array, satellites[1], grid)[0] != 0).any(axis=1).sum())
    load_start = os.getloadavg()
    best = best_rounds(jobs, rounds)
    out = dict(
        n=n,
        outputs=len(grid),
        best={k: wall for k, (wall, _) in best.items()},
        cpu={k: cpu for k, (_, cpu) in best.items()},
        rounds=rounds,
        failed=int((status != 0).sum()),
        sgp4_failed=sgp4_failed,
        load=(load_start, os.getloadavg()),
        mix=span.CATALOGUE,
    )
    for name, (wall, cpu) in best.items():
        print(
            f"  {name}: {wall:.2f} s per job ({cpu:.2f} s CPU), "
            f"{wall / n * 1e3:.2f} ms per state-day",
            flush=True,
        )
    print(f"  threads=2 / threads=1 speedup {best['threads=1'][0] / best['threads=2'][0]:.2f}x")
    return out


def run(orbfast, quick, catalogue_states):
    """Both jobs, with the versions and the load they ran under."""
    start = time.time()
    load_start = os.getloadavg()
    print("span propagation: one state over one day ...", flush=True)
    single = single_state(orbfast, 3 if quick else 9)
    print(f"span propagation: catalogue of {catalogue_states} states ...", flush=True)
    cat = catalogue(orbfast, catalogue_states, 2 if quick else 3)
    return dict(
        single=single,
        catalogue=cat,
        load=(load_start, os.getloadavg()),
        elapsed=time.time() - start,
        versions={k: version(k) for k in ("heyoka", "scipy", "sgp4")},
    )
