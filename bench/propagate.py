"""The span propagation's jobs, each timed against what a user would otherwise run, in the
same interleaved rounds, in CPU time (time.process_time: the process's CPU time over all
its threads), at equal accuracy:

- one state over one day, 1441 outputs (orbfast.propagate with its transition matrices,
  orbfast.propagate_many of that state alone without them) at tol 1e-3, 1e-6 and 1e-9 km
  with the order picked from tol, against heyoka.py's Taylor integrator (with its
  variational equations for the matrices) at the loosest half-decade tolerance as
  accurate over the day, the faster of its compact and non-compact modes, and SciPy's
  DOP853 with the matrices;
- a catalogue of LEO states over one day, 145 outputs, states only: propagate_many at 1
  and 2 threads against heyoka's taylor_adaptive_batch (4 lanes, looped from Python) at
  matched accuracy, with python-sgp4 as a yardstick;
- TaylorPropagator's single-expansion dense evaluation (1 state, 10^4 offsets within
  600 s, with matrices) against heyoka at matched accuracy;
- the engine against its floor: kelvane_engine_floors counts the arithmetic of a step
  and of an output at each order and measures this machine's rate for it; with the step
  counts the jobs really took, the floor of each job's time.

Errors are the largest position distance over the outputs from heyoka.py in extended
precision (fp_type=numpy.longdouble, tol 1e-19). The orbits, the catalogue's
Cartesian states, SGP4 satellites and the DOP853 integration come from the examples
(propagate_span.py, _j2_support.py), heyoka's equations and tolerance search from
examples/benchmark_integrators.py; they import the orbfast the benchmark has already
loaded, so they measure the build being benchmarked.
"""

import gc
import importlib.metadata
import json
import math
import os
import subprocess
import sys
import time

import numpy as np
from report import fmt_r, fmt_t
from timing import measure

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
sys.path.insert(0, EXAMPLES)

import benchmark_integrators as bi  # noqa: E402
import propagate_span as span  # noqa: E402
from _j2_support import (  # noqa: E402
    J2,
    MU,
    RE,
    heyoka_j2_equations,
    integrate,
    kepler_to_cartesian,
)

# The one-state job: a 500 km LEO (a, e, i, RAAN, argument of perigee, true anomaly) at
# three tolerances (km), the Molniya orbit at the default one.
LEO = (RE + 500.0, 0.001, math.radians(51.6), 0.3, 0.0, 1.0)
LEO_TOLS = (1e-3, 1e-6, 1e-9)
MOLNIYA = (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), 0.0)  # at perigee
MOLNIYA_TOLS = (1e-6,)
# DOP853 rtol = atol tried, loosest first; heyoka's tolerances, half a decade apart.
DOP853_RTOLS = [10.0**-k for k in range(8, 14)]
HEYOKA_TOLS = bi.TOLERANCES
# The catalogue: LEO states drawn with a fixed seed, 145 outputs over one day; its
# accuracy measured on its first few hundred states.
CATALOGUE_SEED = 7
CATALOGUE_OUTPUTS = 145
CATALOGUE_TOLS = (1e-3, 1e-6, 1e-9)
ACCURACY_STATES = 300
# TaylorPropagator's dense evaluation.
DENSE_ORDERS = (8, 12)
DENSE_OFFSETS = 10**4
DENSE_HORIZON = 600.0
MAX_ORDER = 16


def version(name):
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return None


def automatic_order(tol):
    """The order propagate() picks for tol (km) with order=None (span_engine.cpp's
    automatic_order); each job checks that it reproduces that choice bit for bit."""
    return int(min(MAX_ORDER, max(2, math.ceil(-math.log(tol / RE) / 2.0) + 1)))


def max_error_m(states, ref_states):
    """Largest position distance (m) between two (..., M, 6) arrays of states (km)."""
    d = np.linalg.norm(states[..., :3] - ref_states[..., :3], axis=-1)
    return float(d.max() * 1e3)


class Heyoka:
    """heyoka.py's integrators for the jobs, each compiled once (the compilation timed
    apart and never counted), and the extended-precision reference."""

    def __init__(self):
        import heyoka as hy

        self.hy = hy
        self.equations = heyoka_j2_equations()
        self.variational = bi.heyoka_system()
        self.compiled = {}
        self.compile_seconds = []

    def integrator(self, kind, tol, compact=False):
        """kind: "var" (with the variational equations), "plain" (states only), "batch"
        (states only, 4 lanes) or "reference" (long double, tol 1e-19)."""
        key = (kind, tol, compact)
        if key not in self.compiled:
            hy = self.hy
            y0 = kepler_to_cartesian(*LEO)
            start = time.perf_counter()
            if kind == "var":
                ta = hy.taylor_adaptive(
                    self.variational,
                    np.concatenate([y0, np.eye(6).ravel()]),
                    tol=tol,
                    compact_mode=compact,
                )
            elif kind == "plain":
                ta = hy.taylor_adaptive(self.equations, y0, tol=tol, compact_mode=compact)
            elif kind == "batch":
                ta = hy.taylor_adaptive_batch(
                    self.equations, np.repeat(y0[:, None], 4, axis=1), tol=tol, compact_mode=compact
                )
            else:
                ta = hy.taylor_adaptive(
                    self.equations,
                    y0.astype(np.longdouble),
                    tol=np.longdouble(1e-19),
                    fp_type=np.longdouble,
                )
            self.compile_seconds.append(time.perf_counter() - start)
            self.compiled[key] = ta
        return self.compiled[key]

    def reference(self, states, grid):
        """States (N, M, 6) of the states (N, 6) at the times of grid, in long double."""
        ta = self.integrator("reference", None)
        out = np.empty((len(states), len(grid), 6))
        lgrid = grid.astype(np.longdouble)
        for s, y0 in enumerate(states):
            ta.time = np.longdouble(0.0)
            ta.state[:] = y0.astype(np.longdouble)
            out[s] = ta.propagate_grid(lgrid)[-1].astype(float)
        return out

    @staticmethod
    def var_job(ta, y0, grid):
        ta.time = 0.0
        ta.state[:] = np.concatenate([y0, np.eye(6).ravel()])
        return ta.propagate_grid(grid)[-1]

    @staticmethod
    def plain_job(ta, y0, grid):
        ta.time = 0.0
        ta.state[:] = y0
        return ta.propagate_grid(grid)[-1]

    @staticmethod
    def batch_job(ta, states, grid4):
        """The states (N, 6) four at a time in the batch integrator's lanes, to the
        times grid4 (M, 4); the last block's empty lanes repeat its first state."""
        n = len(states)
        out = np.empty((n, len(grid4), 6))
        block = np.empty((6, 4))
        for s in range(0, n, 4):
            part = states[s : s + 4]
            block[:, : len(part)] = part.T
            block[:, len(part) :] = part[0][:, None]
            ta.set_time(0.0)
            ta.state[:] = block
            res = ta.propagate_grid(grid4)[-1]  # (M, 6, 4)
            out[s : s + len(part)] = np.transpose(res, (2, 0, 1))[: len(part)]
        return out

    def job(self, kind):
        return {"var": self.var_job, "plain": self.plain_job, "batch": self.batch_job}[kind]

    def matched(self, kind, states, grid, ref, target_m):
        """The loosest of HEYOKA_TOLS whose largest position error over `grid` (states
        (6,) or (N, 6) for the batch) is at most target_m (the tightest if none is), and
        that error."""
        errors = {}
        grid_in = np.repeat(grid[:, None], 4, axis=1) if kind == "batch" else grid

        def error_at(tol):
            out = self.job(kind)(self.integrator(kind, tol), states, grid_in)
            errors[tol] = max_error_m(out[..., :6], ref)
            return errors[tol]

        tol = bi.loosest_tolerance(HEYOKA_TOLS, error_at, target_m)
        return tol, errors[tol]


def reference_of(hey, states, grid):
    """The reference states (N, M, 6) and what they are."""
    if hey is not None:
        return hey.reference(states, grid), "heyoka.py in long double (tol 1e-19)"
    ref = np.array([integrate(y0, grid, rtol=1e-13, atol=1e-13)[0] for y0 in states])
    return ref, "SciPy's DOP853 at rtol 1e-13 (heyoka.py is not installed)"


def heyoka_modes(best, key):
    """The faster of heyoka's two modes of the job `key`: (seconds, compact)."""
    modes = {c: best[(*key, c)] for c in (False, True) if (*key, c) in best}
    compact = min(modes, key=modes.get)
    return modes[compact], compact


# --- one state over one day ------------------------------------------------------------


def one_state(orbfast, hey, rounds):
    """Per orbit and tol: our error, steps and CPU time with matrices and states only;
    heyoka's matched tolerance, error and time of each; DOP853's (with matrices)."""
    grid = span.day_grid(1.0)
    orbits = [
        ("LEO 500 km, e = 0.001, i = 51.6°", kepler_to_cartesian(*LEO), LEO_TOLS),
        ("Molniya, e = 0.74, i = 63.4°, from perigee", kepler_to_cartesian(*MOLNIYA), MOLNIYA_TOLS),
    ]
    out = dict(orbits=[], outputs=len(grid), rounds=rounds)
    for label, y0, tols in orbits:
        print(f"  {label} ...", flush=True)
        ref, out["reference"] = reference_of(hey, y0[None], grid)
        ref = ref[0]
        dop_errors = {}

        def dop_error(rtol, y0=y0, ref=ref, dop_errors=dop_errors):
            if rtol not in dop_errors:
                dop_errors[rtol] = max_error_m(integrate(y0, grid, rtol, rtol)[0], ref)
            return dop_errors[rtol]

        rows, impls = [], {}
        for tol in tols:
            order = automatic_order(tol)
            y, _, info = orbfast.propagate(y0, grid, J2, RE, MU, None, tol, return_info=True)
            if not np.array_equal(orbfast.propagate(y0, grid, J2, RE, MU, order, tol)[0], y):
                raise SystemExit(f"tol {tol:g}: order None is not order {order}")
            ys, sinfo = orbfast.propagate_many(
                y0[None], grid, J2, RE, MU, None, tol, threads=1, return_info=True
            )
            row = dict(
                tol=tol,
                order=order,
                error=max_error_m(y, ref),
                error_states=max_error_m(ys[0], ref),
                steps=int(info["steps"]),
                steps_states=int(sinfo["steps"][0]),
            )
            impls["ours", "matrices", tol] = (orbfast.propagate, (y0, grid, J2, RE, MU, None, tol))
            impls["ours", "states", tol] = (
                orbfast.propagate_many,
                (y0[None], grid, J2, RE, MU, None, tol, False, 1),
            )
            if hey is not None:
                for kind, what, err in (
                    ("var", "matrices", row["error"]),
                    ("plain", "states", row["error_states"]),
                ):
                    htol, herr = hey.matched(kind, y0, grid, ref, err)
                    row[f"hey_{what}"] = dict(tol=htol, error=herr)
                    for compact in (False, True):
                        ta = hey.integrator(kind, htol, compact)
                        impls["heyoka", what, tol, compact] = (hey.job(kind), (ta, y0, grid))
            rtol = bi.loosest_tolerance(DOP853_RTOLS, dop_error, row["error"])
            row["dop"] = dict(tol=rtol, error=dop_errors[rtol])
            impls["dop", tol] = (integrate, (y0, grid, rtol, rtol))
            rows.append(row)

        # DOP853 takes up to a second per job: it is timed in the first three rounds only.
        best, _ = measure(
            impls, rounds, max_round_seconds=0.5, block=0.05, stat=np.min, clock=time.process_time
        )
        for row in rows:
            tol = row["tol"]
            row["time"] = best["ours", "matrices", tol]
            row["time_states"] = best["ours", "states", tol]
            row["dop"]["time"] = best["dop", tol]
            for what in ("matrices", "states"):
                if f"hey_{what}" in row:
                    seconds, compact = heyoka_modes(best, ("heyoka", what, tol))
                    row[f"hey_{what}"].update(time=seconds, compact=compact)
            hey_m = row.get("hey_matrices", {}).get("time", math.nan)
            hey_s = row.get("hey_states", {}).get("time", math.nan)
            print(
                f"    tol {tol:g} (order {row['order']}): matrices {row['error']:.3g} m in "
                f"{row['time'] * 1e3:.3f} ms, heyoka/ours {fmt_r(hey_m / row['time'])}; states "
                f"{row['error_states']:.3g} m in {row['time_states'] * 1e3:.3f} ms, heyoka/ours "
                f"{fmt_r(hey_s / row['time_states'])}; DOP853/ours "
                f"{fmt_r(row['dop']['time'] / row['time'])}",
                flush=True,
            )
        out["orbits"].append(dict(label=label, rows=rows))
    return out


# --- a catalogue -----------------------------------------------------------------------


def leo_catalogue(n, seed=CATALOGUE_SEED):
    """Classical elements (columns a km, e, i, RAAN, argument of perigee, mean anomaly,
    rad) of n LEO orbits: altitudes 300-2000 km, e < 0.02, i 0-100 degrees."""
    rng = np.random.default_rng(seed)
    a = RE + rng.uniform(300.0, 2000.0, n)
    e = rng.uniform(0.0, 0.02, n)
    i = np.radians(rng.uniform(0.0, 100.0, n))
    return np.column_stack([a, e, i, rng.uniform(0.0, 2.0 * math.pi, (3, n)).T])


def autogroup():
    """Whether the kernel shares the cores out between sessions (sched_autogroup): then,
    while another session has work, this process gets about one core of two however many
    threads it starts."""
    try:
        with open("/proc/sys/kernel/sched_autogroup_enabled") as f:
            return f.read().strip() == "1"
    except OSError:
        return False


def best_rounds(jobs, rounds):
    """{name: (least wall seconds, least CPU seconds, cores of the fastest call)} of each
    job {name: (fn, args)} over `rounds` rounds in which the jobs take turns. The CPU
    seconds are the process's, over all its threads: CPU / wall of a threaded call is the
    number of cores it had."""
    best = {name: (math.inf, math.inf, math.nan) for name in jobs}
    for _ in range(rounds):
        for name, (fn, args) in jobs.items():
            gc.collect()
            cpu, wall = time.process_time(), time.perf_counter()
            result = fn(*args)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            del result  # freeing the results is not the job's
            w, c, cores = best[name]
            if wall < w:
                w, cores = wall, cpu / wall
            best[name] = (w, min(c, cpu), cores)
    return best


def catalogue(orbfast, hey, n, rounds):
    """Per tol: our error on the first ACCURACY_STATES states and heyoka's matched
    tolerance; wall and CPU seconds of propagate_many at 1 and 2 threads and of heyoka's
    batch integrator (and, at tol 1e-6, python-sgp4) over the n states; the steps."""
    grid = np.linspace(0.0, span.DAY, CATALOGUE_OUTPUTS)
    grid4 = np.repeat(grid[:, None], 4, axis=1)
    elements = leo_catalogue(n)
    states = span.catalogue_states(elements)
    subset = states[:ACCURACY_STATES]
    ref, reference = reference_of(hey, subset, grid)
    satellites = span.sgp4_satellites(elements)
    out = dict(
        n=n,
        outputs=len(grid),
        rounds=rounds,
        tols=[],
        reference=reference,
        seed=CATALOGUE_SEED,
        autogroup=autogroup(),
    )
    out["subset"] = len(subset)
    if satellites is not None:
        from sgp4.api import SatrecArray

        array = SatrecArray(satellites[0])
        codes = span.sgp4_job(array, satellites[1], grid)[0]
        out["sgp4_failed"] = int((codes != 0).any(axis=1).sum())
    for tol in CATALOGUE_TOLS:
        _, status, info = orbfast.propagate_many(
            states, grid, J2, RE, MU, None, tol, threads=2, return_status=True, return_info=True
        )
        row = dict(
            tol=tol,
            order=automatic_order(tol),
            failed=int((status != 0).sum()),
            steps=int(info["steps"].sum()),
        )
        mine = orbfast.propagate_many(subset, grid, J2, RE, MU, None, tol, threads=1)
        row["error"] = max_error_m(mine, ref)
        jobs = {
            "threads=1": (orbfast.propagate_many, (states, grid, J2, RE, MU, None, tol, False, 1)),
            "threads=2": (orbfast.propagate_many, (states, grid, J2, RE, MU, None, tol, False, 2)),
        }
        if hey is not None:
            htol, herr = hey.matched("batch", subset, grid, ref, row["error"])
            row["hey"] = dict(tol=htol, error=herr)
            for compact in (False, True):
                ta = hey.integrator("batch", htol, compact)
                jobs["heyoka", compact] = (hey.batch_job, (ta, states, grid4))
        if satellites is not None and tol == 1e-6:
            jobs["sgp4"] = (span.sgp4_job, (array, satellites[1], grid))
        load = os.getloadavg()
        best = best_rounds(jobs, rounds)
        row["load"] = (load, os.getloadavg())
        if hey is not None:
            compact = min((False, True), key=lambda c: best["heyoka", c][1])
            row["hey"].update(compact=compact)
            best["heyoka"] = best["heyoka", compact]
        named = {k: v for k, v in best.items() if not isinstance(k, tuple)}
        row["wall"] = {k: v[0] for k, v in named.items()}
        row["cpu"] = {k: v[1] for k, v in named.items()}
        row["cores"] = {k: v[2] for k, v in named.items()}
        cpu, wall = row["cpu"], row["wall"]
        print(
            f"  tol {tol:g}: {row['error']:.3g} m; per state-day CPU threads=1 "
            f"{fmt_t(cpu['threads=1'] / n)}, heyoka batch "
            f"{fmt_t(cpu.get('heyoka', math.nan) / n)} "
            f"({fmt_r(cpu.get('heyoka', math.nan) / cpu['threads=1'])}); threads=2 wall speedup "
            f"{fmt_r(wall['threads=1'] / wall['threads=2'])} on "
            f"{row['cores']['threads=2']:.2f} cores",
            flush=True,
        )
        out["tols"].append(row)
    return out


# --- TaylorPropagator's dense evaluation -----------------------------------------------


def dense(orbfast, hey, rounds):
    """One LEO state with matrices at DENSE_OFFSETS offsets within DENSE_HORIZON s: a
    TaylorPropagator of each order of DENSE_ORDERS (preparation included) against heyoka
    at the loosest tolerance as accurate."""
    y0 = kepler_to_cartesian(*LEO)
    grid = np.linspace(0.0, DENSE_HORIZON, DENSE_OFFSETS)
    ref = reference_of(hey, y0[None], grid)[0][0]
    rows, impls = [], {}
    for order in DENSE_ORDERS:
        states = bi.orbfast_order(y0, grid, order)[0]
        row = dict(order=order, error=max_error_m(states, ref))
        impls["ours", order] = (bi.orbfast_order, (y0, grid, order))
        if hey is not None:
            htol, herr = hey.matched("var", y0, grid, ref, row["error"])
            row["hey"] = dict(tol=htol, error=herr)
            for compact in (False, True):
                impls["heyoka", order, compact] = (
                    hey.var_job,
                    (hey.integrator("var", htol, compact), y0, grid),
                )
        rows.append(row)
    best, _ = measure(impls, rounds, block=0.05, stat=np.min, clock=time.process_time)
    for row in rows:
        row["time"] = best["ours", row["order"]]
        if "hey" in row:
            seconds, compact = heyoka_modes(best, ("heyoka", row["order"]))
            row["hey"].update(time=seconds, compact=compact)
        print(
            f"  order {row['order']}: {row['error']:.3g} m in {fmt_t(row['time'])}; heyoka/ours "
            f"{fmt_r(row.get('hey', {}).get('time', math.nan) / row['time'])}",
            flush=True,
        )
    return dict(rows=rows, offsets=DENSE_OFFSETS, horizon=DENSE_HORIZON)


# --- the engine's floor ----------------------------------------------------------------

# The parts of a step and of an output (kelvane_engine_floors' counts, per state).
STEP_PARTS = ("values", "step_length", "anchor", "energy")
MATRIX_STEP_PARTS = ("tangents", "transition", "matrix_anchor", "matrix_energy")
OUTPUT_PARTS = ("output",)
MATRIX_OUTPUT_PARTS = ("matrix_output",)

# How the engine lays each part of each job out: (useful lanes per instruction, form).
# A catalogue puts four states in the lanes; one state alone fills lane 0 of its values
# (the other three compute copies); one state with matrices puts its three tangent
# directions in the lanes and its matrix's rows in two vectors (6 of 8 lanes), 36
# entries in 12 vectors; an output's 6 polynomials go in a vector and a half (6 of 8
# lanes), the energy rescaling is scalar, one lane at a time.
ONE_STATE = dict(
    values=(1, "packed"),
    step_length=(1, "packed"),
    anchor=(1, "packed"),
    energy=(1, "scalar"),
    output=(3, "packed"),
)
LAYOUTS = {
    "states": ONE_STATE,
    "catalogue": {
        **ONE_STATE,
        "values": (4, "packed"),
        "step_length": (4, "packed"),
        "anchor": (4, "packed"),
    },
    "matrices": {
        **ONE_STATE,
        "tangents": (3, "packed"),
        "transition": (3, "packed"),
        "matrix_anchor": (3, "packed"),
        "matrix_energy": (1, "scalar"),
        "matrix_output": (3, "packed"),
    },
}


def engine_floors(build_dir, repeats):
    """kelvane_engine_floors' counts, rates, latencies and value-pass times (JSON)."""
    exe = os.path.join(build_dir, "kelvane_engine_floors")
    done = subprocess.run([exe, str(repeats)], check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


def merge_floors(runs):
    """One record from several runs of the floor program: each rate at its best, each
    latency and value-pass time at its least (the machine's noise only slows them)."""
    out = dict(runs[0])
    out["rates"] = {
        form: {k: max(r["rates"][form][k] for r in runs) for k in runs[0]["rates"][form]}
        for form in runs[0]["rates"]
    }
    out["latency_ns"] = {k: min(r["latency_ns"][k] for r in runs) for k in runs[0]["latency_ns"]}
    if runs[0]["value_passes"]:
        out["value_passes"] = {
            n: min(r["value_passes"][n] for r in runs) for n in runs[0]["value_passes"]
        }
    return out


def part_ns(ops, width, form, rates):
    """The floor (ns per state) of one part's operations `ops` with `width` useful lanes
    per instruction: additions and multiplications at the form's sustained rates (either
    alone, and the two together), divisions and square roots at theirs; the two groups
    use different units, so the floor is the larger."""
    r = rates[form]
    add, mul = ops["add"] / width, ops["mul"] / width
    arithmetic = max(add / r["add"], mul / r["mul"], (add + mul) / r["add_mul"])
    roots = ops["div"] / width / r["div"] + ops["sqrt"] / width / r["sqrt"]
    return max(arithmetic, roots)


def job_floor(floors, order, layout, steps, outputs, states_per_group):
    """Floors (s) of a job of `steps` state-steps and `outputs` evaluated outputs at
    `order`: at full width (every operation four lanes to an instruction), in the
    engine's layout, and the longest dependent chain of its steps (per group of lanes,
    `states_per_group` states sharing a group's steps)."""
    counts = floors["counts"][str(order)]
    parts = LAYOUTS[layout]
    step_parts = STEP_PARTS + (MATRIX_STEP_PARTS if layout == "matrices" else ())
    output_parts = OUTPUT_PARTS + (MATRIX_OUTPUT_PARTS if layout == "matrices" else ())
    rates = floors["rates"]

    def total(width_of):
        step = sum(part_ns(counts[p], *width_of(p), rates) for p in step_parts)
        output = sum(part_ns(counts[p], *width_of(p), rates) for p in output_parts)
        return (steps * step + outputs * output) * 1e-9

    chain = counts["critical_path"]["matrices" if layout == "matrices" else "states"]
    return dict(
        full=total(lambda p: (4, "packed")),
        layout=total(lambda p: parts[p]),
        chain=steps * chain / states_per_group * 1e-9,
    )


def floor_rows(floors, single, cat):
    """Engine time / floor of the catalogue (threads=1, CPU), of the LEO with matrices and
    of the LEO states only, at each tol."""
    rows = []
    leo = single["orbits"][0]["rows"]
    outputs = single["outputs"] - 1  # the epoch's output needs no step
    for r in leo:
        for layout, time_key, steps_key in (
            ("matrices", "time", "steps"),
            ("states", "time_states", "steps_states"),
        ):
            f = job_floor(floors, r["order"], layout, r[steps_key], outputs, 1)
            rows.append(
                dict(
                    job=layout,
                    tol=r["tol"],
                    order=r["order"],
                    time=r[time_key],
                    steps=r[steps_key],
                    states=1,
                    **f,
                )
            )
    for r in cat["tols"]:
        n = cat["n"]
        f = job_floor(floors, r["order"], "catalogue", r["steps"], n * (cat["outputs"] - 1), 4)
        rows.append(
            dict(
                job="catalogue",
                tol=r["tol"],
                order=r["order"],
                time=r["cpu"]["threads=1"],
                steps=r["steps"],
                states=n,
                **f,
            )
        )
    for row in rows:
        print(
            f"  {row['job']:9s} tol {row['tol']:g} (order {row['order']}): "
            f"{row['time'] / row['steps'] * 1e9:.0f} ns per state-step; time / floor "
            f"{fmt_r(row['time'] / row['full'])} (full width), "
            f"{fmt_r(row['time'] / row['layout'])} (engine's layout), "
            f"{fmt_r(row['time'] / row['chain'])} (dependent chain)",
            flush=True,
        )
    return rows


def run(orbfast, quick, catalogue_states, build_dir):
    """Every job, with the floors, the versions and the load they ran under."""
    start = time.time()
    load_start = os.getloadavg()
    floor_runs = [engine_floors(build_dir, 3 if quick else 7)]
    hey = None
    try:
        hey = Heyoka()
    except ImportError:
        pass
    print("span propagation: one state over one day ...", flush=True)
    single = one_state(orbfast, hey, 3 if quick else 9)
    print(f"span propagation: catalogue of {catalogue_states} LEO states ...", flush=True)
    cat = catalogue(orbfast, hey, catalogue_states, 2 if quick else 5)
    print("span propagation: TaylorPropagator's dense evaluation ...", flush=True)
    dense_rows = dense(orbfast, hey, 3 if quick else 9)
    floor_runs.append(engine_floors(build_dir, 3 if quick else 7))
    floors = merge_floors(floor_runs)
    print("span propagation: the engine against its floor ...", flush=True)
    rows = floor_rows(floors, single, cat)
    return dict(
        single=single,
        catalogue=cat,
        dense=dense_rows,
        floors=floors,
        floor_rows=rows,
        compile_seconds=hey.compile_seconds if hey else [],
        load=(load_start, os.getloadavg()),
        elapsed=time.time() - start,
        versions={k: version(k) for k in ("heyoka", "scipy", "sgp4")},
    )
