#!/usr/bin/env python3
"""The zonal model's cost: propagate and propagate_many with J2..J6 (and J2..J8) against
J2 alone and against heyoka.py on the same J2..J6 equations, in CPU time.

    PYTHONPATH=build-dev python bench/zonal.py            # about 5 minutes on 2 cores
    PYTHONPATH=build-dev python bench/zonal.py --quick    # 1000 states, fewer rounds; prints only

Measured in one run, every table's jobs taking turns round by round, each keeping its
least time (the machine's noise only adds time):

- the cost per step of each model on the same states (one LEO state with its transition
  matrices, that state alone, a catalogue of LEO states in one thread) at tol 1e-3, 1e-6
  and 1e-9 km over one day: the time over the steps the same call takes
  (return_info=True, counted in a call of its own since it propagates twice);
- J2..J6 against heyoka.py's Taylor integrator on the same equations
  (heyoka_zonal_horner_equations) at the loosest half-decade tolerance as accurate: one
  state over one day with and without the variational equations, and the catalogue
  through taylor_adaptive_batch four states at a time, per state-day;
- the series operations of one value pass and one tangent pass of each model's
  generated recurrences, read from the headers beside the module measured, which explain
  the cost per step by the arithmetic.

Errors are the largest position distance over the outputs from heyoka.py in long double
(tol 1e-19) on the same J2..J6 equations. The jobs, the catalogue and the tolerance
search are bench/propagate.py's; the section is put in place of its namesake in
bench/RESULTS.md (bench/run.py's full run keeps it as it was).
"""

import argparse
import os
import re
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import propagate as pb  # noqa: E402
import propagate_span as span  # noqa: E402
from _j2_support import J2, MU, RE, heyoka_zonal_horner_equations  # noqa: E402
from report import fmt_m, fmt_r, fmt_t, machine_line, splice  # noqa: E402
from timing import measure  # noqa: E402

import orbfast  # noqa: E402

SECTION = "## Zonal harmonics (J2..J6)"
TOLS = (1e-3, 1e-6, 1e-9)
OUTPUTS = 145  # every 600 s over one day
# J7 and J8 of the Earth's size: the degree-8 recurrences' cost does not depend on them.
J7_J8 = (-3.5e-7, -2.0e-7)
MODELS = {
    "J2": J2,
    "J2..J6": tuple(orbfast.EARTH_ZONAL.J2),
    "J2..J8": tuple(orbfast.EARTH_ZONAL.J2) + J7_J8,
}
COMPARED = "J2..J6"  # the model heyoka.py integrates
RECURRENCES = {"J2": "j2", "J2..J6": "zonal6", "J2..J8": "zonal8"}


def load():
    return os.getloadavg()[0]


def fmt_load(pair):
    return f"{pair[0]:.1f}-{pair[1]:.1f}"


# --- the generated recurrences ---------------------------------------------------------

# Series operations and how many convolutions of K + 1 terms each is worth: a square and
# a root sum each pair of terms once, a quotient sums K terms; the tangents' quotient and
# root each sum one more convolution beside the products written out in their arguments.
OPERATIONS = {
    "pass": (("product", 1.0), ("square", 0.5), ("quotient", 1.0), ("root", 0.5)),
    "tangent_pass": (("product", 1.0), ("tangent_quotient", 1.0), ("tangent_root", 1.0)),
}


def recurrence_counts(path):
    """{pass name: {operation: calls}, ...} of one generated header, with the convolutions
    they are worth and the longest chain of dependent series operations through a value
    pass (the nodes one step of one state computes in turn)."""
    with open(path) as f:
        text = f.read()
    out = {}
    for name, ops in OPERATIONS.items():
        start = text.index(f"void {name}(")
        body = text[start : text.index("\n}\n", start)]
        counts = {}
        for op, _ in ops:
            # quotient<K> and quotient_of_constant<K> alike; tangent_* apart from the rest
            pattern = r"series::" + op + r"(?:_of_constant)?<K>"
            counts[op] = len(re.findall(pattern, body))
        counts["convolutions"] = sum(counts[op] * w for op, w in ops)
        out[name] = counts
    # The chain: each node's depth is its own series operation (0 or 1) on top of the
    # deepest node it reads; a node is written once, in order.
    start = text.index("void pass(")
    depth = {}
    for line in text[start : text.index("\n}\n", start)].splitlines():
        target = re.search(r"w\.n\[(\d+)\]\[K\] = ", line)
        if not target:
            continue
        node = int(target.group(1))
        rhs = line[target.end() :] if "else" not in line else line[line.index("else") :]
        reads = [int(m) for m in re.findall(r"w\.n\[(\d+)\]", rhs) if int(m) != node]
        own = 1 if re.search(r"series::(product|square|quotient|root)", rhs) else 0
        depth[node] = own + max((depth.get(j, 0) for j in reads), default=0)
    out["chain"] = max(depth.values())
    return out


def recurrence_table(module_dir):
    """The counts of each model's recurrences, or None when the headers are not there."""
    engine = os.path.join(module_dir, "generated", "orbfast", "engine")
    counts = {}
    for model, stem in RECURRENCES.items():
        path = os.path.join(engine, f"{stem}_recurrences.hpp")
        if not os.path.exists(path):
            return None
        counts[model] = recurrence_counts(path)
    return dict(counts=counts, where=os.path.relpath(engine, os.path.dirname(HERE)))


# --- the jobs ---------------------------------------------------------------------------


class ZonalHeyoka(pb.Heyoka):
    """bench/propagate.py's heyoka.py integrators on the zonal equations."""

    def __init__(self, coefficients):
        import heyoka as hy

        self.hy = hy
        self.equations = heyoka_zonal_horner_equations(coefficients)
        self.variational = hy.var_ode_sys(self.equations, hy.var_args.vars, order=1)
        self.compiled = {}
        self.compile_seconds = []


def one_state(hey, rounds):
    """Per tol: each model's steps and least CPU time with matrices (propagate) and states
    only (propagate_many, threads=1); J2..J6's error and heyoka's matched tolerance, error
    and time for the same two jobs."""
    y0 = pb.kepler_to_cartesian(*pb.LEO)
    grid = np.linspace(0.0, span.DAY, OUTPUTS)
    ref = hey.reference(y0[None], grid)[0] if hey else None
    rows = []
    for tol in TOLS:
        row = dict(tol=tol, order=pb.automatic_order(tol), models={})
        impls = {}
        for name, model in MODELS.items():
            y, _, info = orbfast.propagate(y0, grid, model, RE, MU, None, tol, return_info=True)
            ys, sinfo = orbfast.propagate_many(
                y0[None], grid, model, RE, MU, None, tol, threads=1, return_info=True
            )
            order = orbfast.propagate(y0, grid, model, RE, MU, row["order"], tol)[0]
            if not np.array_equal(order, y):
                raise SystemExit(f"{name}, tol {tol:g}: order None is not order {row['order']}")
            m = dict(steps=int(info["steps"]), steps_states=int(sinfo["steps"][0]))
            m["estimate"] = float(info["error_estimate"])
            if name == COMPARED and ref is not None:
                m["error"] = pb.max_error_m(y, ref)
                m["error_states"] = pb.max_error_m(ys[0], ref)
            row["models"][name] = m
            impls["matrices", name] = (orbfast.propagate, (y0, grid, model, RE, MU, None, tol))
            impls["states", name] = (
                orbfast.propagate_many,
                (y0[None], grid, model, RE, MU, None, tol, False, 1),
            )
        if ref is not None:
            mine = row["models"][COMPARED]
            for kind, what, err in (
                ("var", "matrices", mine["error"]),
                ("plain", "states", mine["error_states"]),
            ):
                htol, herr = hey.matched(kind, y0, grid, ref, err)
                row[f"hey_{what}"] = dict(tol=htol, error=herr)
                for compact in (False, True):
                    ta = hey.integrator(kind, htol, compact)
                    impls["heyoka", what, compact] = (hey.job(kind), (ta, y0, grid))
        before = load()
        best, _ = measure(impls, rounds, block=0.05, stat=np.min, clock=time.process_time)
        row["load"] = (before, load())
        for name in MODELS:
            row["models"][name]["time"] = best["matrices", name]
            row["models"][name]["time_states"] = best["states", name]
        for what in ("matrices", "states"):
            if f"hey_{what}" in row:
                seconds, compact = pb.heyoka_modes(best, ("heyoka", what))
                row[f"hey_{what}"].update(time=seconds, compact=compact)
        print_per_step("one state, with matrices", row, "time", "steps")
        print_per_step("one state, states only", row, "time_states", "steps_states")
        rows.append(row)
    return dict(rows=rows, outputs=len(grid), rounds=rounds)


def catalogue(hey, n, accuracy_states, rounds):
    """Per tol: each model's state-steps and least CPU time of propagate_many (threads=1)
    over the n states; J2..J6's error on the first states and heyoka's batch integrator's
    matched tolerance, error and time."""
    grid = np.linspace(0.0, span.DAY, OUTPUTS)
    grid4 = np.repeat(grid[:, None], 4, axis=1)
    states = span.catalogue_states(pb.leo_catalogue(n))
    subset = states[:accuracy_states]
    ref = hey.reference(subset, grid) if hey else None
    rows = []
    for tol in TOLS:
        row = dict(tol=tol, order=pb.automatic_order(tol), models={})
        jobs = {}
        for name, model in MODELS.items():
            args = (states, grid, model, RE, MU, None, tol)
            _, status, info = orbfast.propagate_many(
                *args, threads=2, return_status=True, return_info=True
            )
            m = dict(steps=int(info["steps"].sum()), failed=int((status != 0).sum()))
            if name == COMPARED and ref is not None:
                mine = orbfast.propagate_many(subset, grid, model, RE, MU, None, tol, threads=1)
                m["error"] = pb.max_error_m(mine, ref)
            row["models"][name] = m
            jobs[name] = (orbfast.propagate_many, (*args, False, 1))
        if ref is not None:
            err = row["models"][COMPARED]["error"]
            htol, herr = hey.matched("batch", subset, grid, ref, err)
            row["hey"] = dict(tol=htol, error=herr)
            for compact in (False, True):
                jobs["heyoka", compact] = (
                    hey.batch_job,
                    (hey.integrator("batch", htol, compact), states, grid4),
                )
        before = load()
        best = pb.best_rounds(jobs, rounds)
        row["load"] = (before, load())
        for name in MODELS:
            row["models"][name]["time"] = best[name][1]
        if ref is not None:
            compact = min((False, True), key=lambda c: best["heyoka", c][1])
            row["hey"].update(time=best["heyoka", compact][1], compact=compact)
        print_per_step(f"catalogue of {n}, threads=1", row, "time", "steps")
        rows.append(row)
    return dict(rows=rows, n=n, subset=len(subset), outputs=len(grid), rounds=rounds)


def print_per_step(job, row, time_key, steps_key):
    j2 = row["models"]["J2"]
    base = j2[time_key] / j2[steps_key]
    parts = []
    for name, m in row["models"].items():
        per = m[time_key] / m[steps_key]
        parts.append(f"{name} {m[steps_key]} steps {per * 1e9:.0f} ns/step ({fmt_r(per / base)})")
    print(
        f"  {job}, tol {row['tol']:g}: {'; '.join(parts)}; load {fmt_load(row['load'])}",
        flush=True,
    )


# --- the report -------------------------------------------------------------------------


def per_step_table(single, cat):
    models = list(MODELS)
    head = "| job | tol (order) | " + " | ".join(
        f"{m}: steps | {m}: ns/step" + ("" if m == "J2" else f" | {m} / J2 per step")
        for m in models
    )
    head += " | J2..J6 / J2, whole call | load |"
    cols = head.count("|") - 1
    lines = [head, "|---|---|" + "---:|" * (cols - 3) + "---|"]
    jobs = [
        ("one LEO state, with matrices", single, "time", "steps", 1),
        ("one LEO state, states only", single, "time_states", "steps_states", 1),
        (f"catalogue of {cat['n']}, threads=1", cat, "time", "steps", cat["n"]),
    ]
    for label, part, time_key, steps_key, n in jobs:
        for row in part["rows"]:
            cells = [label, f"{row['tol']:g} ({row['order']})"]
            base = row["models"]["J2"][time_key] / row["models"]["J2"][steps_key]
            for name in models:
                m = row["models"][name]
                per = m[time_key] / m[steps_key]
                steps = m[steps_key] / n
                cells.append(f"{steps:.0f}" if n == 1 else f"{steps:.1f} per state")
                cells.append(f"{per * 1e9:.0f}")
                if name != "J2":
                    cells.append(f"**{fmt_r(per / base)}**")
            whole = row["models"][COMPARED][time_key] / row["models"]["J2"][time_key]
            cells += [fmt_r(whole), fmt_load(row["load"])]
            lines.append("| " + " | ".join(cells) + " |")
    return lines


def hey_tol(h, ours_m):
    """heyoka's tolerance, starred where even its tightest is less accurate than ours."""
    return f"{h['tol']:.1e}" + ("*" if h["error"] > ours_m else "")


def heyoka_table(single, cat):
    lines = [
        "| job | tol (order) | orbfast error | orbfast | heyoka tol | its error | heyoka "
        "| heyoka / orbfast | load |",
        "|---|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    mode = {False: "non-compact", True: "compact"}
    for what, label, time_key, err_key in (
        ("matrices", "one LEO state, with matrices", "time", "error"),
        ("states", "one LEO state, states only", "time_states", "error_states"),
    ):
        for row in single["rows"]:
            m, h = row["models"][COMPARED], row.get(f"hey_{what}")
            if h is None:
                continue
            lines.append(
                f"| {label} | {row['tol']:g} ({row['order']}) | {fmt_m(m[err_key])} | "
                f"{fmt_t(m[time_key])} | {hey_tol(h, m[err_key])} | {fmt_m(h['error'])} | "
                f"{fmt_t(h['time'])} ({mode[h['compact']]}) | "
                f"**{fmt_r(h['time'] / m[time_key])}** | {fmt_load(row['load'])} |"
            )
    n = cat["n"]
    for row in cat["rows"]:
        m, h = row["models"][COMPARED], row.get("hey")
        if h is None:
            continue
        lines.append(
            f"| catalogue of {n}, per state-day | {row['tol']:g} ({row['order']}) | "
            f"{fmt_m(m['error'])} | {fmt_t(m['time'] / n)} | {hey_tol(h, m['error'])} | "
            f"{fmt_m(h['error'])} | {fmt_t(h['time'] / n)} ({mode[h['compact']]}) | "
            f"**{fmt_r(h['time'] / m['time'])}** | {fmt_load(row['load'])} |"
        )
    return lines


def recurrence_lines(rec):
    if rec is None:
        return ["(The generated headers were not found beside the module measured.)"]
    c = rec["counts"]
    lines = [
        "| recurrences | value pass: products, squares, quotients, roots | convolutions "
        "| / J2 | tangent pass: products, tangent quotients, roots | convolutions | / J2 "
        "| longest chain of series operations in a value pass |",
        "|---|---|---:|---:|---|---:|---:|---:|",
    ]
    for model, stem in RECURRENCES.items():
        v, t = c[model]["pass"], c[model]["tangent_pass"]
        lines.append(
            f"| {model} (`{stem}_recurrences.hpp`) | {v['product']}, {v['square']}, "
            f"{v['quotient']}, {v['root']} | {v['convolutions']:g} | "
            f"{fmt_r(v['convolutions'] / c['J2']['pass']['convolutions'])} | "
            f"{t['product']}, {t['tangent_quotient']}, {t['tangent_root']} | "
            f"{t['convolutions']:g} | "
            f"{fmt_r(t['convolutions'] / c['J2']['tangent_pass']['convolutions'])} | "
            f"{c[model]['chain']} |"
        )
    return lines


def section(result, command):
    single, cat = result["single"], result["catalogue"]
    date = time.strftime("%Y-%m-%d %H:%M", time.localtime(result["start"]))
    versions = f"heyoka.py {pb.version('heyoka')}"
    lines = [
        SECTION,
        "",
        f"Measured by `{command}` on {date} in {result['elapsed']:.0f} s on {machine_line()}; "
        f"{versions}. Load average {result['load'][0]:.1f} at the start and "
        f"{result['load'][1]:.1f} at the end, on 2 cores shared with other work; each row's "
        "load is the 1-minute average before and after its rounds. CPU time "
        "(`time.process_time`); the jobs of a table row take turns round by round and each "
        "keeps its least time. Not part of `bench/run.py`'s full run, which keeps this section "
        "as it was: run the command above to measure it again.",
        "",
        f"Models: *J2* the float J2 = {J2:.8e}; *J2..J6* `orbfast.EARTH_ZONAL` "
        f"(EGM96 J2..J6, the degree-6 recurrences); *J2..J8* J2..J6 with J7 = {J7_J8[0]:g}, "
        f"J8 = {J7_J8[1]:g} (the degree-8 recurrences). The jobs: one 500 km LEO state "
        f"(e = 0.001, i = 51.6°) over one day to {single['outputs']} outputs 600 s apart, "
        "with its transition matrices (`propagate`) and alone (`propagate_many`, "
        f"threads=1); a catalogue of {cat['n']} LEO states (300-2000 km, e < 0.02, "
        f"i 0-100°, seed {pb.CATALOGUE_SEED}) to the same outputs with `propagate_many`, "
        "threads=1, states only. The order is the automatic one (the same for every model "
        "at a tol, checked). Steps come from a call of their own with `return_info=True`.",
        "",
        "### Cost per step against J2 alone",
        "",
        "ns/step: the call's CPU time over its steps (a catalogue's: over its state-steps). "
        "*/ J2 per step*: the model's ns/step over J2's in the same job; *whole call*: "
        "J2..J6's time over J2's, which also counts its extra steps.",
        "",
        *per_step_table(single, cat),
        "",
        f"Best of {single['rounds']} rounds of blocks of at least 50 ms (one state), of "
        f"{cat['rounds']} rounds of one call (catalogue). Failed states: "
        + ", ".join(
            f"{name} {sum(r['models'][name]['failed'] for r in cat['rows'])}" for name in MODELS
        )
        + ".",
        "",
        "### The arithmetic of a step",
        "",
        f"The series operations of one value pass (`pass<K>`, every node's coefficient K) "
        f"and one tangent pass (`tangent_pass<K>`), counted in the generated headers "
        f"(`{result['recurrences']['where'] if result['recurrences'] else '—'}`). "
        "*convolutions*: a product or a quotient sums K + 1 (K) products of coefficients, "
        "a square or a root about half as many (each pair once), a tangent's quotient or "
        "root one convolution beside the products in its arguments; the pointwise sums "
        "and constant multiples are left out. *longest chain*: the most series operations "
        "one after another in a value pass (each needs the coefficients of the one before).",
        "",
        *recurrence_lines(result["recurrences"]),
        "",
        "### J2..J6 against heyoka.py at equal accuracy",
        "",
        "heyoka.py integrates the same J2..J6 equations (`heyoka_zonal_horner_equations` in "
        "`examples/_j2_support.py`: the Legendre recurrences in u = z/r, Horner's rule in 1/r) "
        "at the loosest half-decade tolerance whose largest position error over the outputs "
        "is no larger than orbfast's; the faster of its compact and non-compact modes, "
        "compilation not counted. With matrices: `taylor_adaptive` with the variational "
        "equations (`var_ode_sys`), `propagate_grid`; states only: `taylor_adaptive`; "
        "catalogue: `taylor_adaptive_batch`, 4 lanes, looped from Python four states at a "
        f"time. Errors: against heyoka.py in long double (tol 1e-19) on the same equations, "
        f"the catalogue's on its first {cat['subset']} states.",
        "",
        *heyoka_table(single, cat),
        "",
        "\\*: heyoka.py's tightest tolerance (machine epsilon), still less accurate than "
        "orbfast: its time is the least it takes, not the time of an equal error.",
        "",
    ]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="1000 states, fewer rounds")
    parser.add_argument("--catalogue", type=int, default=None, help="catalogue size")
    parser.add_argument("--out", default=None, help="Markdown file (default bench/RESULTS.md)")
    opts = parser.parse_args()
    n = opts.catalogue or (1000 if opts.quick else 10**4)
    out_path = opts.out or (None if opts.quick else os.path.join(HERE, "RESULTS.md"))
    start, load_start = time.time(), os.getloadavg()[0]
    try:
        hey = ZonalHeyoka(MODELS[COMPARED])
    except ImportError:
        hey = None
    rec = recurrence_table(os.path.dirname(os.path.abspath(orbfast.__file__)))
    print("zonal: one state over one day ...", flush=True)
    single = one_state(hey, 3 if opts.quick else 9)
    print(f"zonal: catalogue of {n} LEO states ...", flush=True)
    cat = catalogue(hey, n, 100 if opts.quick else pb.ACCURACY_STATES, 2 if opts.quick else 5)
    result = dict(
        single=single,
        catalogue=cat,
        recurrences=rec,
        start=start,
        elapsed=time.time() - start,
        load=(load_start, os.getloadavg()[0]),
    )
    words = ["PYTHONPATH=build-dev python bench/zonal.py"]
    if opts.quick:
        words.append("--quick")
    if opts.catalogue:
        words.append(f"--catalogue {opts.catalogue}")
    new = "\n".join(section(result, " ".join(words)))
    print(new)
    if out_path:
        old = ""
        if os.path.exists(out_path):
            with open(out_path) as f:
                old = f.read()
        with open(out_path, "w") as f:
            f.write(splice(old, new))
        print(f"written into {out_path} in {time.time() - start:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
