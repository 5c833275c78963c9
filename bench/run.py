#!/usr/bin/env python3
"""Benchmark suite of orbfast and derivfast: ratios against floors and a NumPy baseline.

    python bench/run.py            # full run (a few minutes on 2 cores), writes bench/RESULTS.md
    python bench/run.py --quick    # smaller sizes and fewer repeats, prints only

One run, on one machine, measures:
- every function of both modules at N (or M) = 1, 100, 10^4, 10^6: median time per call
  and per state (repeated runs, medians);
- the NumPy baseline (bench/baseline_numpy.py, the same formulas as vectorised NumPy) on
  the same inputs in the same run, and the ratio baseline/ours;
- a floor per kernel from bench/floors.cpp (a C++ program built by the same CMake with
  the kernels' flags): only the C maths-library calls and divisions the kernel needs per
  state, and the ratio ours/floor;
- a call-overhead floor from bench/overhead_module.cpp (do-nothing pybind11 functions
  with the same argument types), and the ratio of each function's N = 1 time to it;
- peak memory growth of one call at the largest N in a fresh subprocess, against the
  size of its inputs and outputs;
- orbfast.TaylorPropagator's cost against its order: preparation from a Cartesian state
  and both evaluations at 10^4 offsets, against the first-order functions they replace
  (and, with --compare-rev REV, those functions as built from an earlier revision);
- in a full run, the whole propagation job against numerical integrators at equal
  accuracy (examples/benchmark_integrators.py, run on the modules being measured);
- in a full run, the span propagation (bench/propagate.py), in CPU time at matched
  accuracy: one state over one day, with and without transition matrices, against
  heyoka.py and DOP853; a catalogue of LEO states at 1 and 2 threads against heyoka.py's
  batch integrator and python-sgp4; TaylorPropagator's dense evaluation against
  heyoka.py; and the engine's time against its floor (bench/engine_floors.cpp: the
  operations of a step counted on the generated recurrences, over this machine's rate).

Measurements of ours, the baseline and the overhead floor (and, at the largest N, the
kernel's floors) are interleaved round by round, so a busy machine slows all of them
alike; medians and ratios are quoted, and for the cost against order, whose members are
measured side by side, the best of many blocks.

`--only propagate` (or `--only integrators`) measures that section alone and puts it in
place of the same section of the existing report, leaving the others as they were: one
command re-measures it after a change of the engine.

The script configures and builds the tree into --build-dir with -DKELVANE_BUILD_BENCH=ON
(the modules, the two floor programs and the overhead module) and imports the modules from
there, so it measures the sources it sits in. --installed times the installed orbfast
and derivfast instead (the floors still come from the build directory).

This file holds the options, the targets and the order of the steps; cases.py says what
is timed (inputs, baselines, floors composed from floor_counts.txt), timing.py how it
is measured, and report.py writes the Markdown.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import propagate  # noqa: E402
from cases import Inputs, Subjects, check_baseline, make_cases, propagator_groups  # noqa: E402
from report import (  # noqa: E402
    Target,
    command_line,
    integrators_section,
    render,
    span_section,
    splice,
)
from timing import (  # noqa: E402
    Rounds,
    memory_table,
    probe_memory,
    run_floors,
    run_integrators,
    time_cases,
    time_chain,
    time_orders,
)

# What the modules are held to; the report's target table is written from these rows.
# {big} is the largest size of the run, {limit} the bound and {sign} its direction.
TARGETS = {
    "floor": Target("N = {big}: ours/floor {sign} {limit}", 1.5, upper=True),
    "numpy": Target("N = {big}: NumPy/ours {sign} {limit}", 10.0, upper=False),
    "overhead": Target("N = 1: ours/overhead {sign} {limit}", 2.0, upper=True),
    "numpy_single": Target("N = 1: NumPy/ours {sign} {limit}", 50.0, upper=False),
    "write42": Target("M = {big}: per offset / writing 42 doubles {sign} {limit}", 2.0, upper=True),
    "chain": Target(
        "M = {big}: per offset / (geqoe2rv + get_pYpEq + two 6x6 products) {sign} {limit}",
        1.3,
        upper=True,
    ),
    "memory": Target(
        "N = {big}: peak <= inputs + outputs + {limit} (N, 6) scratch", 1.0, upper=True
    ),
    "prepare8": Target(
        "order-8 preparation from a Cartesian state {sign} {limit} us", 50.0, upper=True
    ),
    "order8": Target(
        "M = 10^4: order-8 evaluate() per offset / order-1 function's {sign} {limit}",
        1.5,
        upper=True,
    ),
}

# The names --only takes for the propagator's cost against its order, for the job
# against numerical integrators and for the span propagation.
ORDERS = "TaylorPropagator"
INTEGRATORS = "integrators"
SPAN = "propagate"
# Sections measured apart from everything else, which an --only run naming nothing but
# them splices into the existing report.
SECTIONS = {INTEGRATORS, SPAN}


def build(build_dir, source=ROOT, bench=True):
    import pybind11

    cmd = [
        "cmake",
        "-S",
        source,
        "-B",
        build_dir,
        f"-DKELVANE_BUILD_BENCH={'ON' if bench else 'OFF'}",
        "-DCMAKE_BUILD_TYPE=Release",
        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        cmd += ["-G", "Ninja"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(
        ["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 1)],
        check=True,
        stdout=subprocess.DEVNULL,
    )


# The name the module built from an earlier revision is compiled and loaded under: the
# interpreter hands back the module it already has for a second file of the same name.
PREVIOUS_MODULE = "orbfast_previous"


def build_revision(rev, build_dir):
    """orbfast as built from the sources of git revision `rev` (exported into
    build_dir/src, module renamed), for timing the code a change replaced in the same run
    as the change."""
    import importlib.util

    src = os.path.join(build_dir, "src")
    if not os.path.isdir(src):
        os.makedirs(src)
        archive = subprocess.run(
            ["git", "-C", ROOT, "archive", rev], check=True, capture_output=True
        ).stdout
        subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
        definition = os.path.join(src, "orbfast", "bindings", "module.cpp")
        with open(definition) as f:
            text = f.read()
        if "PYBIND11_MODULE(orbfast," not in text:
            raise SystemExit(f"{rev}: no PYBIND11_MODULE(orbfast, ...) in {definition}")
        with open(definition, "w") as f:
            f.write(text.replace("PYBIND11_MODULE(orbfast,", f"PYBIND11_MODULE({PREVIOUS_MODULE},"))
    build(os.path.join(build_dir, "build"), source=src, bench=False)
    path = glob.glob(os.path.join(build_dir, "build", "orbfast*.so"))[0]
    spec = importlib.util.spec_from_file_location(PREVIOUS_MODULE, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_subjects(build_dir, installed):
    """orbfast and derivfast from the build directory (or the installed ones), the
    overhead module from the build directory, and the NumPy baseline."""
    import importlib.util

    if not installed:
        sys.path.insert(0, build_dir)
    import baseline_numpy

    import derivfast
    import orbfast

    path = glob.glob(os.path.join(build_dir, "kelvane_overhead*.so"))[0]
    spec = importlib.util.spec_from_file_location("kelvane_overhead", path)
    overhead = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(overhead)
    return Subjects(orbfast, derivfast, baseline_numpy, overhead)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--quick",
        action="store_true",
        help="sizes up to 10^5, fewer repeats, no file written unless --out",
    )
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use --build-dir as it is")
    parser.add_argument(
        "--installed",
        action="store_true",
        help="time the installed orbfast/derivfast instead of the build directory's",
    )
    parser.add_argument("--out", default=None, help="Markdown file (default bench/RESULTS.md)")
    parser.add_argument(
        "--only",
        default=None,
        help=f"comma-separated function names ({ORDERS}: the cost against order; "
        f"{INTEGRATORS}: the job against numerical integrators; {SPAN}: the span "
        "propagation)",
    )
    parser.add_argument(
        "--catalogue",
        type=int,
        default=None,
        metavar="N",
        help="states of the span propagation's catalogue (default 10^4, 1000 with --quick)",
    )
    parser.add_argument(
        "--compare-rev",
        default=None,
        metavar="REV",
        help="also time the first-order functions as built from git revision REV",
    )
    parser.add_argument(
        "--probe-memory", nargs=3, metavar=("FUNC", "IMPL", "N"), help=argparse.SUPPRESS
    )
    return parser.parse_args()


# Sections of the report that other scripts measure and write (bench/zonal.py): a full
# run keeps them as they were rather than drop them.
OTHER_SCRIPTS_SECTIONS = ("## Zonal harmonics (J2..J6)",)


def carry_over(path, report):
    """`report` with the sections of OTHER_SCRIPTS_SECTIONS that the file at `path` has."""
    if not os.path.exists(path):
        return report
    with open(path) as f:
        old = f.read()
    kept, keep = [], False
    for line in old.splitlines():
        if line.startswith("## "):
            keep = line.strip() in OTHER_SCRIPTS_SECTIONS
        if keep:
            kept.append(line)
    return splice(report, "\n".join(kept)) if kept else report


def main():
    opts = parse_args()
    build_dir = os.path.abspath(opts.build_dir)

    if opts.probe_memory:
        name, impl, n = opts.probe_memory
        probe_memory(load_subjects(build_dir, opts.installed), name, impl, int(n))
        return 0

    t_start = time.time()
    if not opts.no_build:
        print(f"building {build_dir} ...", flush=True)
        build(build_dir)
    subjects = load_subjects(build_dir, opts.installed)
    inputs = Inputs(subjects)
    out_path = opts.out or (None if opts.quick else os.path.join(HERE, "RESULTS.md"))
    keep = set(opts.only.split(",")) if opts.only else None
    catalogue = opts.catalogue or (1000 if opts.quick else 10**4)
    if keep and keep <= SECTIONS:
        return sections_only(opts, keep, subjects, build_dir, out_path, catalogue, t_start)

    big = 10**5 if opts.quick else 10**6
    sizes = [1, 100, 10**4, big]
    rounds = Rounds(opts.quick)
    load_start = os.getloadavg()

    print("floors ...", flush=True)
    floors = run_floors(build_dir, 10**6, 3 if opts.quick else 7)

    cases = make_cases(sizes, subjects, inputs)
    if keep:
        cases = [c for c in cases if c.name in keep]

    agree = check_baseline(cases, inputs)
    print(agree, flush=True)

    results = time_cases(cases, subjects, inputs, big, rounds, floors, build_dir)
    chain = time_chain(cases, subjects, sizes, rounds, floors)

    orders = []
    if keep is None or ORDERS in keep:
        previous = None
        if opts.compare_rev:
            print(f"building {opts.compare_rev} ...", flush=True)
            rev_dir = f"{build_dir}-{opts.compare_rev}"
            previous = (opts.compare_rev, build_revision(opts.compare_rev, rev_dir))
        print("cost against order ...", flush=True)
        groups = propagator_groups(subjects.orbfast, previous)
        orders = time_orders(groups, rounds.orders)

    integrators = None
    if (keep is None and not opts.quick) or (keep and INTEGRATORS in keep):
        print("against numerical integrators ...", flush=True)
        integrators = run_integrators(build_dir, opts.installed)

    span = None
    if (keep is None and not opts.quick) or (keep and SPAN in keep):
        span = propagate.run(subjects.orbfast, opts.quick, catalogue, build_dir)

    print("memory ...", flush=True)
    mem_names = [c.name for c in cases if not c.per_call_loop and big in c.sizes]
    mem = memory_table(mem_names, big, build_dir, opts.installed)
    meta = dict(
        load_start=load_start,
        load_end=os.getloadavg(),
        elapsed=time.time() - t_start,
        quick=opts.quick,
        installed=opts.installed,
        only=opts.only,
        compare_rev=opts.compare_rev,
        catalogue=opts.catalogue,
    )
    report = render(
        results, chain, mem, floors, big, agree, meta, TARGETS, orders, integrators, span
    )
    print(report)
    if out_path:
        with open(out_path, "w") as f:
            f.write(carry_over(out_path, report))
        print(f"written to {out_path}")
    return 0


def sections_only(opts, keep, subjects, build_dir, out_path, catalogue, t_start):
    """Measure only the sections named in `keep` and splice them into the report at
    out_path (written anew when there is none)."""
    meta = dict(quick=opts.quick, only=opts.only, catalogue=opts.catalogue)
    lines = []
    if INTEGRATORS in keep:
        print("against numerical integrators ...", flush=True)
        lines += integrators_section(run_integrators(build_dir, opts.installed))
    if SPAN in keep:
        span = propagate.run(subjects.orbfast, opts.quick, catalogue, build_dir)
        lines += span_section(span, command_line(meta))
    new = "\n".join(lines)
    print(new)
    if out_path:
        old = ""
        if os.path.exists(out_path):
            with open(out_path) as f:
                old = f.read()
        with open(out_path, "w") as f:
            f.write(splice(old, new))
        print(f"{', '.join(sorted(keep))} written into {out_path} in {time.time() - t_start:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
