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
  size of its inputs and outputs.

Measurements of ours, the baseline and the overhead floor (and, at the largest N, the
kernel's floors) are interleaved round by round, so a busy machine slows all of them
alike; only medians and ratios are quoted.

The script configures and builds the tree into --build-dir with -DKELVANE_BUILD_BENCH=ON
(the modules, the floor program and the overhead module) and imports the modules from
there, so it measures the sources it sits in. --installed times the installed orbfast
and derivfast instead (the floors still come from the build directory).
"""

import argparse
import gc
import json
import os
import platform
import shutil
import subprocess
import sys
import time
import timeit

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from states import EARTH, offsets, orbit_states  # noqa: E402

J2, RE, MU = EARTH
TWO_PI = 6.283185307179586

# --------------------------------------------------------------------------- build ---


def build(build_dir):
    import pybind11

    cmd = [
        "cmake",
        "-S",
        ROOT,
        "-B",
        build_dir,
        "-DKELVANE_BUILD_BENCH=ON",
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


def import_modules(build_dir, installed):
    """orbfast and derivfast from the build directory (or the installed ones), the
    overhead module from the build directory, and the NumPy baseline."""
    import glob
    import importlib.util

    global orbfast, derivfast, O, B
    if not installed:
        sys.path.insert(0, build_dir)
    import derivfast  # noqa: F401
    import orbfast  # noqa: F401

    path = glob.glob(os.path.join(build_dir, "kelvane_overhead*.so"))[0]
    spec = importlib.util.spec_from_file_location("kelvane_overhead", path)
    O = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(O)
    import baseline_numpy as B  # noqa: F401


def run_floors(build_dir, n, repeats, names=()):
    exe = os.path.join(build_dir, "kelvane_floors")
    out = subprocess.run(
        [exe, str(n), str(repeats), *names], check=True, capture_output=True, text=True
    ).stdout
    floors = {}
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, med, _mn, _chk = line.split()
        floors[name] = float(med)
    return floors


# -------------------------------------------------------------------------- inputs ---

_cache = {}


def cart_states(n):
    if ("cart", n) not in _cache:
        _cache[("cart", n)] = orbit_states(n)
    return _cache[("cart", n)]


def eq_states(n):
    if ("eq", n) not in _cache:
        _cache[("eq", n)] = np.column_stack(orbfast.rv2geqoe(cart_states(n), J2, RE, MU))
    return _cache[("eq", n)]


def reduced(L):
    lam = np.fmod(L, TWO_PI)
    return np.where(lam < 0.0, lam + TWO_PI, lam)


def sweep_count(Lr, p1, p2):
    """Sweeps the Kepler solver needs for this batch (found through max_iter)."""
    for s in range(1, 1001):
        try:
            orbfast.solve_kep_gen(Lr, p1, p2, max_iter=s)
            return s
        except RuntimeError:
            pass
    raise RuntimeError("no convergence")


def eq_kepler(eq):
    return (reduced(eq[:, 5]), eq[:, 3], eq[:, 4])


def sweeps(inp):
    """Sweep count of the Kepler inputs of a case, found once when its floor is needed."""
    if "sweeps" not in inp:
        inp["sweeps"] = sweep_count(*inp["kep"])
    return inp["sweeps"]


# A LEO state whose coefficients every propagation benchmark evaluates.
def leo_cart():
    from states import kepler_to_cartesian

    return kepler_to_cartesian(6878.0, 0.0012, np.radians(51.6), 0.4, 1.1, 2.3)[0]


def series(n, length, seed):
    rng = np.random.default_rng(seed)
    a = rng.uniform(-1.0, 1.0, (n, length))
    a[:, 0] = rng.uniform(1.0, 2.0, n)
    return a


class Case:
    """One function: how to build its inputs at size n, call it, its baseline, its
    overhead twin, its floor (ns per state) and the bytes it must hand back."""

    def __init__(self, name, sizes, setup, floor, per_call_loop=False, twin=None):
        self.name = name
        self.sizes = sizes
        self.setup = setup  # n -> dict(ours=(f, args), base=(f, args), ...)
        self.floor = floor  # (n, inputs, floors) -> (ns per state, description)
        self.per_call_loop = per_call_loop  # ours is one call per state (derivfast)
        self.twin = twin or name  # its do-nothing twin in the overhead module

    def overhead(self, inp):
        """The do-nothing twin and the twin that only makes the results, on ours' args."""
        args = inp["ours"][1]
        return ((getattr(O, self.twin), args), (getattr(O, self.twin + "_results"), args))


def make_cases(sizes):
    cases = []

    def kep_setup(n):
        eq = eq_states(n)
        Lr, p1, p2 = (np.ascontiguousarray(x) for x in (reduced(eq[:, 5]), eq[:, 3], eq[:, 4]))
        return dict(
            ours=(orbfast.solve_kep_gen, (Lr, p1, p2)),
            base=(B.solve_kep_gen, (Lr, p1, p2)),
            kep=(Lr, p1, p2),
        )

    cases.append(
        Case(
            "solve_kep_gen",
            sizes,
            kep_setup,
            lambda n, inp, F: (
                sweeps(inp) * F["kepler_sweep"],
                f"{sweeps(inp)} sweeps x (sincos + div)",
            ),
        )
    )

    def cart_setup(fn, base):
        def setup(n):
            y = cart_states(n)
            y = y[0] if n == 1 else y
            return dict(ours=(fn, (y, J2, RE, MU)), base=(base, (y, J2, RE, MU)))

        return setup

    def eq_setup(fn, base):
        def setup(n):
            eq = eq_states(n)
            y = eq[0] if n == 1 else eq
            return dict(ours=(fn, (y, J2, RE, MU)), base=(base, (y, J2, RE, MU)), kep=eq_kepler(eq))

        return setup

    cases.append(
        Case(
            "rv2geqoe",
            sizes,
            cart_setup(orbfast.rv2geqoe, B.rv2geqoe),
            lambda n, inp, F: (F["rv2geqoe"], "2 pow, atan2, 4 sqrt, 9 div"),
        )
    )
    cases.append(
        Case(
            "geqoe2rv",
            sizes,
            eq_setup(orbfast.geqoe2rv, B.geqoe2rv),
            lambda n, inp, F: (
                F["reduce_longitude"] + sweeps(inp) * F["kepler_sweep"] + F["geqoe2rv_closed_form"],
                f"fmod + {sweeps(inp)} sweeps + sincos, 2 pow, 3 sqrt, 6 div",
            ),
        )
    )
    cases.append(
        Case(
            "get_pEqpY",
            sizes,
            cart_setup(orbfast.get_pEqpY, B.get_pEqpY),
            lambda n, inp, F: (F["get_pEqpY"], "2 pow, 5 sqrt, 30 div"),
        )
    )
    cases.append(
        Case(
            "get_pYpEq",
            sizes,
            eq_setup(orbfast.get_pYpEq, B.get_pYpEq),
            lambda n, inp, F: (
                F["reduce_longitude"]
                + sweeps(inp) * F["kepler_sweep"]
                + F["get_pYpEq_closed_form"],
                f"fmod + {sweeps(inp)} sweeps + sincos, 2 pow, 5 sqrt, 22 div",
            ),
        )
    )

    def prep_setup(n):
        eq0 = np.array([c[0] for c in orbfast.rv2geqoe(leo_cart(), J2, RE, MU)])
        return dict(
            ours=(orbfast.prepare_taylor_coefficients_cpp, (eq0, J2, RE, MU)),
            base=(B.prepare_taylor_coefficients, (eq0, J2, RE, MU)),
            kep=eq_kepler(eq0[None, :]),
        )

    cases.append(
        Case(
            "prepare_taylor_coefficients_cpp",
            [1],
            prep_setup,
            lambda n, inp, F: (
                sweeps(inp) * F["kepler_sweep"] + F["first_order_closed_form"],
                f"{sweeps(inp)} sweeps + fmod, sincos, 7 pow, 2 sqrt, 84 div",
            ),
        )
    )

    def prepc_setup(n):
        y0 = leo_cart()
        eq0 = np.array([c[0] for c in orbfast.rv2geqoe(y0, J2, RE, MU)])
        return dict(
            ours=(orbfast.prepare_cart_coefficients_cpp, (y0, J2, RE, MU)),
            base=(B.prepare_cart_coefficients, (y0, J2, RE, MU)),
            kep=eq_kepler(eq0[None, :]),
        )

    cases.append(
        Case(
            "prepare_cart_coefficients_cpp",
            [1],
            prepc_setup,
            lambda n, inp, F: (
                F["rv2geqoe"]
                + F["get_pEqpY"]
                + sweeps(inp) * F["kepler_sweep"]
                + F["first_order_closed_form"],
                "rv2geqoe + get_pEqpY + preparation floors",
            ),
        )
    )

    def taylor_setup(n):
        y0 = leo_cart()
        eq0 = np.array([c[0] for c in orbfast.rv2geqoe(y0, J2, RE, MU)])
        h = orbfast.prepare_taylor_coefficients_cpp(eq0, J2, RE, MU)
        hb = B.prepare_taylor_coefficients(eq0, J2, RE, MU)
        dt = offsets(n)
        return dict(ours=(orbfast.evaluate_taylor_cpp, (h, dt)), base=(B.evaluate_taylor, (hb, dt)))

    cases.append(
        Case(
            "evaluate_taylor_cpp",
            sizes,
            taylor_setup,
            lambda n, inp, F: (F["write42"], "writing 42 doubles to new memory"),
        )
    )

    def cart_taylor_setup(n):
        y0 = leo_cart()
        h, P = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
        hb, Pb = B.prepare_cart_coefficients(y0, J2, RE, MU)
        dt = offsets(n)
        eq = orbfast.evaluate_taylor_cpp(h, dt)[0]
        return dict(
            ours=(orbfast.evaluate_cart_taylor_cpp, (h, P, dt)),
            base=(B.evaluate_cart_taylor, (hb, Pb, dt)),
            kep=eq_kepler(eq),
            eq=eq,
        )

    cases.append(
        Case(
            "evaluate_cart_taylor_cpp",
            sizes,
            cart_taylor_setup,
            lambda n, inp, F: (
                F["reduce_longitude"]
                + sweeps(inp) * F["kepler_sweep"]
                + F["geqoe2rv_closed_form"]
                + F["get_pYpEq_closed_form"]
                + F["mat6_pair"],
                f"fmod + {sweeps(inp)} sweeps + both closed forms + two 6x6 products",
            ),
        )
    )

    def deriv_setup(fn, base, length, partial, do_one=False):
        def setup(n):
            a = series(n, length, 11)
            d = series(n, length, 12)
            rows_a = list(a)
            rows_d = list(d)
            if partial:
                if n > 1:
                    ours = (lambda: [fn(x, y) for x, y in zip(rows_a, rows_d)], ())
                else:
                    ours = (fn, (rows_a[0], rows_d[0], do_one))
                return dict(ours=ours, base=(base, (a, d, do_one)))
            ours = (lambda: [fn(x) for x in rows_a], ()) if n > 1 else (fn, (rows_a[0], do_one))
            return dict(ours=ours, base=(base, (a, do_one)))

        return setup

    no_floor = lambda n, inp, F: (None, "no maths-library call or division")  # noqa: E731
    derivs = [
        (
            "derivatives_of_inverse",
            5,
            False,
            "inverse_series5",
            "inverse_order4",
            "5 distinct pow, 12 div",
            "4 pow, 5 div",
        ),
        (
            "derivatives_of_inverse_wrt_param",
            5,
            True,
            "inverse_partial_series5",
            "inverse_partial_order4",
            "6 distinct pow, 15 div",
            "6 pow, 5 div",
        ),
        ("derivatives_of_product", 6, False, None, None, None, None),
        ("derivatives_of_product_wrt_param", 6, True, None, None, None, None),
    ]
    for name, length, partial, fl_series, fl_one, d_series, d_one in derivs:
        fn = getattr(derivfast, name)
        base = getattr(B, name)
        floor = (
            no_floor
            if fl_series is None
            else (lambda n, inp, F, k=fl_series, d=d_series: (F[k], d))
        )
        cases.append(
            Case(name, sizes, deriv_setup(fn, base, length, partial), floor, per_call_loop=True)
        )
        floor = no_floor if fl_one is None else (lambda n, inp, F, k=fl_one, d=d_one: (F[k], d))
        cases.append(
            Case(
                name + " (do_one)",
                [1],
                deriv_setup(fn, base, length, partial, True),
                floor,
                per_call_loop=True,
                twin=name,
            )
        )
    return cases


# -------------------------------------------------------------------------- timing ---


def _timer(fn, args):
    names = [f"a{i}" for i in range(len(args))]
    g = dict(zip(names, args))
    g["fn"] = fn
    return timeit.Timer(f"fn({', '.join(names)})", globals=g)


def calibrate(fn, args, target=0.02):
    """Calls per timed block so that one block lasts about `target` seconds."""
    t = _timer(fn, args)
    number = 1
    while True:
        elapsed = t.timeit(number)
        if elapsed >= target or number >= 1 << 20:
            return number, elapsed / number
        number = max(number * 2, int(number * target / max(elapsed, 1e-9) * 1.2))


class _Keys(dict):
    """Records which floors a case's floor formula reads."""

    def __missing__(self, key):
        self[key] = 1.0
        return 1.0


def floor_names(case, inp):
    keys = _Keys()
    inp = dict(inp, sweeps=1)  # the sweep count does not change which floors are read
    case.floor(1, inp, keys)
    return sorted(keys)


def measure(impls, rounds, max_round_seconds=None, block=0.02, each_round=None, settle=False):
    """Median seconds per call of each (fn, args), measured round-robin in blocks of
    about `block` seconds; each_round() runs once per round as well. With `settle`,
    every block but the baseline's follows one untimed call of its own, so that it does
    not pay for the memory the baseline has just released."""
    timers = {}
    for key, (fn, args) in impls.items():
        number, per = calibrate(fn, args, block)
        timers[key] = (_timer(fn, args), number, per)
    samples = {k: [] for k in impls}
    for r in range(rounds):
        if each_round:
            each_round()
        for key, (t, number, per) in timers.items():
            if max_round_seconds and r > 0 and per > max_round_seconds and len(samples[key]) >= 3:
                continue  # very slow baselines: three samples are enough
            gc.collect()
            if settle and key != "base":
                t.timeit(1)
            samples[key].append(t.timeit(number) / number)
    return {k: float(np.median(v)) for k, v in samples.items()}, {
        k: len(v) for k, v in samples.items()
    }


# -------------------------------------------------------------------------- memory ---


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return None


def _nbytes(obj):
    if isinstance(obj, np.ndarray):
        return obj.nbytes
    if isinstance(obj, (tuple, list)):
        return sum(_nbytes(x) for x in obj)
    if isinstance(obj, dict):
        return sum(_nbytes(x) for x in obj.values())
    return 0


def probe_memory(case_name, impl, n):
    """Run in a fresh process: RSS growth of one call at size n."""
    cases = {c.name: c for c in make_cases([n])}
    case = cases[case_name]
    fn, args = case.setup(n)["ours" if impl == "ours" else "base"]
    small_fn, small_args = case.setup(1)["ours" if impl == "ours" else "base"]
    small_fn(*small_args)  # first-call costs (imports, type registration) are not the call's
    _cache.clear()
    gc.collect()
    in_bytes = _nbytes(list(args))
    before = _status_kib("VmRSS")
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # reset the peak RSS to the current RSS
        hwm_reset = True
    except OSError:
        hwm_reset = False
    out = fn(*args)
    peak = _status_kib("VmHWM")
    out_bytes = _nbytes(out)
    print(
        json.dumps(
            dict(growth=(peak - before) * 1024, inputs=in_bytes, outputs=out_bytes, exact=hwm_reset)
        )
    )


def memory_table(case_names, n, build_dir, installed, impls=("ours", "base")):
    env = dict(os.environ)
    # Freed blocks go back to the system at once, so the resident size before a call is
    # what is live, and the peak during it is what the call adds.
    env["MALLOC_MMAP_THRESHOLD_"] = "65536"
    env["MALLOC_TRIM_THRESHOLD_"] = "65536"
    rows = {}
    for name in case_names:
        for impl in impls:
            cmd = [
                sys.executable,
                __file__,
                "--probe-memory",
                name,
                impl,
                str(n),
                "--build-dir",
                build_dir,
                "--no-build",
            ]
            if installed:
                cmd.append("--installed")
            out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env)
            rows[(name, impl)] = json.loads(out.stdout.strip().splitlines()[-1])
    return rows


# ------------------------------------------------------------------------- reports ---


def fmt_t(s):
    if s is None:
        return "—"
    if s >= 1.0:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms"
    if s >= 1e-6:
        return f"{s * 1e6:.2f} us"
    return f"{s * 1e9:.0f} ns"


def fmt_r(x, digits=2):
    if x is None or not np.isfinite(x):
        return "—"
    if x >= 100:
        return f"{x:.0f}x"
    if x >= 10:
        return f"{x:.1f}x"
    return f"{x:.{digits}f}x"


def fmt_n(n):
    return {1: "1", 100: "100", 10**4: "10^4", 10**5: "10^5", 10**6: "10^6"}.get(n, str(n))


def _arrays(out):
    """The array results of a call, in order (handles and records skipped)."""
    if isinstance(out, (tuple, list)):
        return [a for x in out for a in _arrays(x)]
    if isinstance(out, (np.ndarray, float)):
        return [np.asarray(out, dtype=np.float64)]
    return []


def check_baseline(cases):
    """The baseline must compute what the modules compute: same results to rounding on
    the N = 100 inputs (one series for derivfast). Returns a sentence for the report."""
    worst = 0.0
    for case in cases:
        n = 1 if case.per_call_loop else min(100, max(case.sizes))
        inp = case.setup(n)
        (f, args), (g, bargs) = inp["ours"], inp["base"]
        ours, base = _arrays(f(*args)), _arrays(g(*bargs))
        if not ours:
            continue
        if len(ours) != len(base):
            raise SystemExit(f"baseline of {case.name} returns {len(base)} arrays, not {len(ours)}")
        for a, b in zip(ours, base):
            b = np.asarray(b).reshape(a.shape)
            scale = np.max(np.abs(a)) if a.size else 1.0
            err = float(np.max(np.abs(a - b)) / scale) if a.size else 0.0
            if not np.isfinite(err) or err > 1e-9:
                raise SystemExit(f"baseline of {case.name} disagrees with the module: {err:g}")
            worst = max(worst, err)
    _cache.clear()
    if worst == 0.0:
        return (
            "Checked before timing: on the N = 100 inputs every baseline result equals "
            "the module's."
        )
    return (
        f"Checked before timing: on the N = 100 inputs every baseline result agrees "
        f"with the module's to {worst:.0e} of the result's largest magnitude."
    )


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument(
        "--quick",
        action="store_true",
        help="sizes up to 10^5, fewer repeats, no file written unless --out",
    )
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--no-build", action="store_true", help="use --build-dir as it is")
    ap.add_argument(
        "--installed",
        action="store_true",
        help="time the installed orbfast/derivfast instead of the build directory's",
    )
    ap.add_argument("--out", default=None, help="Markdown file (default bench/RESULTS.md)")
    ap.add_argument("--only", default=None, help="comma-separated function names")
    ap.add_argument(
        "--probe-memory", nargs=3, metavar=("FUNC", "IMPL", "N"), help=argparse.SUPPRESS
    )
    opts = ap.parse_args()
    build_dir = os.path.abspath(opts.build_dir)

    if opts.probe_memory:
        import_modules(build_dir, opts.installed)
        name, impl, n = opts.probe_memory
        probe_memory(name, impl, int(n))
        return 0

    t_start = time.time()
    if not opts.no_build:
        print(f"building {build_dir} ...", flush=True)
        build(build_dir)
    import_modules(build_dir, opts.installed)
    out_path = opts.out or (None if opts.quick else os.path.join(HERE, "RESULTS.md"))

    big = 10**5 if opts.quick else 10**6
    sizes = [1, 100, 10**4, big]
    rounds_single = 11 if opts.quick else 31
    rounds_small = 5 if opts.quick else 9
    rounds_big = 3 if opts.quick else 5
    load_start = os.getloadavg()

    print("floors ...", flush=True)
    floors = run_floors(build_dir, 10**6, 3 if opts.quick else 7)

    cases = make_cases(sizes)
    if opts.only:
        keep = set(opts.only.split(","))
        cases = [c for c in cases if c.name in keep]

    agree = check_baseline(cases)
    print(agree, flush=True)

    results = []  # dicts per (case, n)
    for case in cases:
        for n in case.sizes:
            inp = case.setup(n)
            impls = {"ours": inp["ours"], "base": inp["base"]}
            if n == 1:
                impls["over"], impls["res"] = case.overhead(inp)
            if n == 1:
                med, counts = measure(impls, rounds_single, block=0.005)
            elif n < big:
                med, counts = measure(impls, rounds_small, max_round_seconds=1.0)
            else:
                # At the largest size the floors are timed again between the rounds, so
                # that both sides of ours/floor see the same load on the machine.
                names = floor_names(case, inp)
                fsamples = {k: [] for k in names}

                def sample_floors(names=names, fsamples=fsamples):
                    for k, v in run_floors(build_dir, 10**6, 1, names).items():
                        fsamples[k].append(v)

                med, counts = measure(
                    impls,
                    rounds_big,
                    max_round_seconds=1.0,
                    each_round=sample_floors if names else None,
                    settle=True,
                )
                local = dict(floors)
                local.update({k: float(np.median(v)) for k, v in fsamples.items() if v})
            floor_ns, floor_desc = case.floor(n, inp, local if n == big else floors)
            row = dict(
                name=case.name,
                n=n,
                ours=med["ours"],
                base=med["base"],
                over=med.get("over"),
                res=med.get("res"),
                floor_ns=floor_ns,
                floor_desc=floor_desc,
                counts=counts,
            )
            results.append(row)
            print(
                f"{case.name:34s} N={fmt_n(n):5s} ours {fmt_t(med['ours']):>10s}"
                f"  numpy/ours {fmt_r(med['base'] / med['ours']):>7s}"
                + (
                    f"  ours/floor {fmt_r(med['ours'] / n * 1e9 / floor_ns):>6s}"
                    if floor_ns
                    else ""
                )
                + (
                    f"  ours/overhead {fmt_r(med['ours'] / med['over']):>6s}"
                    f"  ours/results floor {fmt_r(med['ours'] / med['res']):>6s}"
                    if n == 1
                    else ""
                ),
                flush=True,
            )
            _cache.clear()

    # The chain's own target: geqoe2rv + get_pYpEq per state (ours, at the same M on the
    # chain's propagated states) plus two 6x6 products.
    chain = []
    if any(c.name == "evaluate_cart_taylor_cpp" for c in cases):
        for n in sizes:
            if n == 1:
                continue
            case = next(c for c in cases if c.name == "evaluate_cart_taylor_cpp")
            eq = case.setup(n)["eq"]
            impls = {
                "g2r": (orbfast.geqoe2rv, (eq, J2, RE, MU)),
                "pyp": (orbfast.get_pYpEq, (eq, J2, RE, MU)),
                "cart": case.setup(n)["ours"],
            }
            med, _ = measure(impls, rounds_small if n <= 10**4 else rounds_big)
            ref = (med["g2r"] + med["pyp"]) / n + floors["mat6_pair"] * 1e-9
            chain.append(
                dict(n=n, g2r=med["g2r"] / n, pyp=med["pyp"] / n, ref=ref, cart=med["cart"] / n)
            )
            print(
                f"evaluate_cart_taylor_cpp M={fmt_n(n)}: per offset {fmt_t(med['cart'] / n)}"
                f" vs geqoe2rv+get_pYpEq+2 products {fmt_t(ref)}: "
                f"{fmt_r(med['cart'] / n / ref)}",
                flush=True,
            )

    print("memory ...", flush=True)
    mem_names = [c.name for c in cases if not c.per_call_loop and big in c.sizes]
    mem = memory_table(mem_names, big, build_dir, opts.installed)
    load_end = os.getloadavg()
    elapsed = time.time() - t_start

    report = render(
        results,
        chain,
        mem,
        floors,
        big,
        agree,
        dict(
            load_start=load_start,
            load_end=load_end,
            elapsed=elapsed,
            quick=opts.quick,
            installed=opts.installed,
        ),
    )
    print(report)
    if out_path:
        with open(out_path, "w") as f:
            f.write(report)
        print(f"written to {out_path}")
    return 0


def machine_line():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return (
        f"{cpu}, {os.cpu_count()} cores; Python {platform.python_version()}, "
        f"NumPy {np.__version__}; {platform.libc_ver()[0]} {platform.libc_ver()[1]}"
    )


def summary(results, chain, mem, big):
    """One row per function: the ratios the targets are about."""
    L = [
        f"| function | N = {fmt_n(big)}: ours / floor | N = {fmt_n(big)}: NumPy / ours "
        "| N = 1: ours / overhead | N = 1: NumPy / ours "
        f"| N = {fmt_n(big)}: peak beyond outputs |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    names = []
    for r in results:
        if r["name"] not in names:
            names.append(r["name"])
    for name in names:
        rows = {r["n"]: r for r in results if r["name"] == name}
        one, b = rows.get(1), rows.get(big)
        fl = fmt_r(b["ours"] / big * 1e9 / b["floor_ns"]) if b and b["floor_ns"] else "—"
        if name == "evaluate_cart_taylor_cpp":
            c = next((c for c in chain if c["n"] == big), None)
            if c:
                fl += f" ({fmt_r(c['cart'] / c['ref'])} of its parts)"
        npy = fmt_r(b["base"] / b["ours"]) if b else "—"
        if name.startswith("derivatives"):
            fl = npy = "n/a" if b else "—"  # one series per call: no batch to compare
        m = mem.get((name, "ours"))
        peak = "—" if not m else "{:+.2f} (N, 6)".format((m["growth"] - m["outputs"]) / (48 * big))
        L.append(
            f"| `{name}` | {fl} | {npy} "
            f"| {fmt_r(one['ours'] / one['over']) if one else '—'} "
            f"| {fmt_r(one['base'] / one['ours']) if one else '—'} | {peak} |"
        )
    return "\n".join(L)


def render(results, chain, mem, floors, big, agree, meta):
    L = []
    add = L.append
    add("# Benchmark results")
    add("")
    add(
        "Generated by `python bench/run.py"
        + (" --quick" if meta["quick"] else "")
        + "`"
        + f" in {meta['elapsed']:.0f} s on {machine_line()}. "
        f"Load average {meta['load_start'][0]:.1f} at the start and "
        f"{meta['load_end'][0]:.1f} at the end: the machine is shared, so read the ratios, "
        "which come from measurements interleaved round by round in this run, rather than "
        "the absolute times."
    )
    add("")
    add(
        "- *ours*: median time of one call of the module function; per state = per call / N "
        "(per offset for the two evaluations)."
    )
    add(
        "- *NumPy*: the same formulas as vectorised NumPy (`bench/baseline_numpy.py`) on the "
        "same inputs. " + agree
    )
    add(
        "- *floor*: only the maths-library calls and divisions the kernel needs per state, "
        "timed alone over 10^6 varied arguments (`bench/floors.cpp`, built with the kernels' "
        "flags); a Kepler solve counts the sweeps the benchmark's own inputs need. For "
        "`evaluate_taylor_cpp` the floor is writing its 42 output doubles per offset to new "
        "memory."
    )
    add(
        "- derivfast takes one series per call: there, N > 1 means N calls from a Python "
        "loop, against one vectorised NumPy evaluation of N series."
    )
    add("")
    add("## Summary")
    add("")
    add(summary(results, chain, mem, big))
    add("")
    add("## All measurements")
    add("")
    add(
        "| function | N | ours / call | ours / state | NumPy / state | NumPy / ours "
        "| floor / state | ours / floor |"
    )
    add("|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in results:
        n = r["n"]
        per = r["ours"] / n
        add(
            "| `{}` | {} | {} | {} | {} | {} | {} | {} |".format(
                r["name"],
                fmt_n(n),
                fmt_t(r["ours"]),
                fmt_t(per),
                fmt_t(r["base"] / n),
                fmt_r(r["base"] / r["ours"]),
                fmt_t(r["floor_ns"] * 1e-9) if r["floor_ns"] else "—",
                fmt_r(per * 1e9 / r["floor_ns"]) if r["floor_ns"] else "—",
            )
        )
    add("")
    add(
        "Floor contents per state: "
        + "; ".join(
            f"`{r['name']}` {r['floor_desc']}"
            for r in results
            if r["n"] == max(c["n"] for c in results if c["name"] == r["name"])
        )
        + "."
    )
    add("")

    add("## Single calls")
    add("")
    add(
        "*overhead*: a do-nothing pybind11 function with the same argument types "
        "(`bench/overhead_module.cpp`), called with the same arguments. *results floor*: its "
        "twin that also makes the function's result objects (the same arrays made the same "
        "way, the tuple or the capsule) and computes nothing. *bound*: (results floor + "
        "maths floor) / overhead, the lowest ours/overhead the function can reach while it "
        "returns the results it returns."
    )
    add("")
    add(
        "| function | ours | overhead | results floor | ours / overhead | ours / results floor "
        "| bound | NumPy / ours |"
    )
    add("|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in results:
        if r["n"] != 1:
            continue
        bound = (r["res"] + (r["floor_ns"] or 0.0) * 1e-9) / r["over"]
        add(
            f"| `{r['name']}` | {fmt_t(r['ours'])} | {fmt_t(r['over'])} | {fmt_t(r['res'])} "
            f"| {fmt_r(r['ours'] / r['over'])} | {fmt_r(r['ours'] / r['res'])} "
            f"| {fmt_r(bound)} | {fmt_r(r['base'] / r['ours'])} |"
        )
    add("")

    add("## Targets")
    add("")
    add(
        "*bound*: the best the ratio can be with the results' bits fixed, from the floors "
        "measured in this run (for NumPy/ours: NumPy / floor, the ratio if ours ran exactly "
        "at its floor; for single calls: the bound of the table above)."
    )
    add("")
    add("| target | function | measured | bound | met |")
    add("|---|---|---:|---:|:---:|")

    def tgt(what, name, value, bound, ok):
        add(f"| {what} | `{name}` | {value} | {bound} | {ok} |")

    def yes(ok):
        return "yes" if ok else "**no**"

    at_big = [r for r in results if r["n"] == big]
    for r in at_big:
        if (
            r["floor_ns"]
            and r["name"] != "evaluate_taylor_cpp"
            and not r["name"].startswith("derivatives")
        ):
            x = r["ours"] / big * 1e9 / r["floor_ns"]
            tgt(f"N = {fmt_n(big)}: ours/floor <= 1.5", r["name"], fmt_r(x), "1.00x", yes(x <= 1.5))
    for r in at_big:
        x = r["base"] / r["ours"]
        if r["name"].startswith("derivatives"):
            tgt(
                f"N = {fmt_n(big)}: NumPy/ours >= 10",
                r["name"],
                fmt_r(x),
                "—",
                "n/a: one series per call",
            )
            continue
        bound = r["base"] / big * 1e9 / r["floor_ns"]
        tgt(f"N = {fmt_n(big)}: NumPy/ours >= 10", r["name"], fmt_r(x), fmt_r(bound), yes(x >= 10))
    for r in results:
        if r["n"] == 1:
            x = r["ours"] / r["over"]
            bound = (r["res"] + (r["floor_ns"] or 0.0) * 1e-9) / r["over"]
            tgt("N = 1: ours/overhead <= 2", r["name"], fmt_r(x), fmt_r(bound), yes(x <= 2))
    for r in results:
        if r["n"] == 1:
            x = r["base"] / r["ours"]
            bound = r["base"] / (r["res"] + (r["floor_ns"] or 0.0) * 1e-9)
            tgt("N = 1: NumPy/ours >= 50", r["name"], fmt_r(x), fmt_r(bound), yes(x >= 50))
    for r in at_big:
        if r["name"] == "evaluate_taylor_cpp":
            x = r["ours"] / big * 1e9 / r["floor_ns"]
            tgt(
                f"M = {fmt_n(big)}: per offset / writing 42 doubles <= 2",
                r["name"],
                fmt_r(x),
                "1.00x",
                yes(x <= 2),
            )
    for c in chain:
        if c["n"] == big:
            x = c["cart"] / c["ref"]
            tgt(
                f"M = {fmt_n(big)}: per offset / (geqoe2rv + get_pYpEq + two 6x6 products) <= 1.3",
                "evaluate_cart_taylor_cpp",
                fmt_r(x),
                "—",
                yes(x <= 1.3),
            )
    scratch = 48 * big
    for (name, impl), m in sorted(mem.items()):
        if impl == "ours":
            x = (m["growth"] - m["outputs"]) / scratch
            tgt(
                f"N = {fmt_n(big)}: peak <= inputs + outputs + one (N, 6) scratch",
                name,
                f"{x:+.2f} (N, 6) beyond outputs",
                "—",
                yes(x <= 1.0),
            )
    add("")

    if chain:
        add("## Cartesian propagation against its parts")
        add("")
        add(
            "geqoe2rv and get_pYpEq timed on the chain's own propagated states at the same M, "
            "plus the two-product floor."
        )
        add("")
        add(
            "| M | geqoe2rv / state | get_pYpEq / state | sum + two 6x6 products "
            "| evaluate_cart_taylor_cpp / offset | ratio |"
        )
        add("|---:|---:|---:|---:|---:|---:|")
        for c in chain:
            add(
                f"| {fmt_n(c['n'])} | {fmt_t(c['g2r'])} | {fmt_t(c['pyp'])} | "
                f"{fmt_t(c['ref'])} | {fmt_t(c['cart'])} | {fmt_r(c['cart'] / c['ref'])} |"
            )
        add("")

    add(f"## Peak memory at N = {fmt_n(big)}")
    add("")
    add(
        "Resident-set growth during one call in a fresh process (peak minus the size before "
        "the call, with the inputs already resident and freed memory returned to the system "
        "at once), against the bytes of the results. The target allows one (N, 6) scratch "
        f"array ({48 * big / 2**20:.0f} MiB) beyond the results."
    )
    add("")
    add("| function | inputs | outputs | ours: growth | ours: beyond outputs | NumPy: growth |")
    add("|---|---:|---:|---:|---:|---:|")
    for name in sorted({k[0] for k in mem}):
        o = mem[(name, "ours")]
        b = mem.get((name, "base"))
        add(
            "| `{}` | {:.1f} MiB | {:.1f} MiB | {:.1f} MiB | {:+.2f} (N, 6) | {} |".format(
                name,
                o["inputs"] / 2**20,
                o["outputs"] / 2**20,
                o["growth"] / 2**20,
                (o["growth"] - o["outputs"]) / scratch,
                f"{b['growth'] / 2**20:.0f} MiB" if b else "—",
            )
        )
    add("")

    add("## Floors")
    add("")
    add("Median ns per state of the floor program, one run of 10^6 states each.")
    add("")
    add("| floor | ns |")
    add("|---|---:|")
    for k, v in floors.items():
        add(f"| {k} | {v:.1f} |")
    add("")
    return "\n".join(L)


if __name__ == "__main__":
    sys.exit(main())
