"""How the benchmark measures: the floor program, interleaved timing rounds of ours, the
baseline and the overhead twins, and the peak memory of one call in a fresh process."""

import gc
import json
import os
import subprocess
import sys
import time
import timeit

import numpy as np
from cases import J2, MU, RE, Inputs, make_cases
from report import fmt_n, fmt_r, fmt_t

RUN_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run.py")


def run_floors(build_dir, n, repeats, names=()):
    """{floor: median ns per state} from the floor program (all floors, or those named)."""
    exe = os.path.join(build_dir, "kelvane_floors")
    out = subprocess.run(
        [exe, str(n), str(repeats), *names], check=True, capture_output=True, text=True
    ).stdout
    floors = {}
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, median, _minimum, _checksum = line.split()
        floors[name] = float(median)
    return floors


def make_timer(fn, args, clock=time.perf_counter):
    names = [f"a{i}" for i in range(len(args))]
    namespace = dict(zip(names, args))
    namespace["fn"] = fn
    return timeit.Timer(f"fn({', '.join(names)})", timer=clock, globals=namespace)


def calibrate(fn, args, target=0.02, clock=time.perf_counter):
    """Calls per timed block so that one block lasts about `target` seconds (of `clock`)."""
    timer = make_timer(fn, args, clock)
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= target or number >= 1 << 20:
            return number, elapsed / number
        number = max(number * 2, int(number * target / max(elapsed, 1e-9) * 1.2))


def measure(
    impls,
    rounds,
    max_round_seconds=None,
    block=0.02,
    each_round=None,
    settle=False,
    stat=np.median,
    clock=time.perf_counter,
):
    """Seconds per call of each (fn, args), the `stat` (median) of blocks of about `block`
    seconds measured round-robin; each_round() runs once per round as well. With
    `settle`, every block but the baseline's follows one untimed call of its own, so that
    it does not pay for the memory the baseline has just released. `clock` is the
    wall clock, or time.process_time for the CPU time of the process."""
    timers = {}
    for key, (fn, args) in impls.items():
        number, per = calibrate(fn, args, block, clock)
        timers[key] = (make_timer(fn, args, clock), number, per)
    samples = {k: [] for k in impls}
    for round_index in range(rounds):
        if each_round:
            each_round()
        for key, (timer, number, per) in timers.items():
            slow = max_round_seconds and per > max_round_seconds
            if round_index > 0 and slow and len(samples[key]) >= 3:
                continue  # very slow baselines: three samples are enough
            gc.collect()
            if settle and key != "base":
                timer.timeit(1)
            samples[key].append(timer.timeit(number) / number)
    values = {k: float(stat(v)) for k, v in samples.items()}
    return values, {k: len(v) for k, v in samples.items()}


class Rounds:
    """How many timing rounds each size gets."""

    def __init__(self, quick):
        self.single = 11 if quick else 31
        self.small = 5 if quick else 9
        self.big = 3 if quick else 5
        self.orders = 11 if quick else 41


def time_cases(cases, subjects, inputs, big, rounds, floors, build_dir):
    """One row per (case, size): medians of ours, the baseline and (at N = 1) the
    overhead twins, and the case's floor."""
    results = []
    for case in cases:
        for n in case.sizes:
            inp = case.setup(n)
            impls = {"ours": inp["ours"], "base": inp["base"]}
            local_floors = floors
            if n == 1:
                impls["over"], impls["res"] = case.overhead(subjects, inp)
                med, counts = measure(impls, rounds.single, block=0.005)
            elif n < big:
                med, counts = measure(impls, rounds.small, max_round_seconds=1.0)
            else:
                # At the largest size the floors are timed again between the rounds, so
                # that both sides of ours/floor see the same load on the machine.
                names = case.floor_names()
                floor_samples = {k: [] for k in names}

                def sample_floors(names=names, floor_samples=floor_samples):
                    for k, v in run_floors(build_dir, 10**6, 1, names).items():
                        floor_samples[k].append(v)

                med, counts = measure(
                    impls,
                    rounds.big,
                    max_round_seconds=1.0,
                    each_round=sample_floors if names else None,
                    settle=True,
                )
                local_floors = dict(floors)
                local_floors.update({k: float(np.median(v)) for k, v in floor_samples.items()})
            floor_ns, floor_desc = case.floor_of(inp, local_floors, inputs)
            results.append(
                dict(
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
            )
            line = (
                f"{case.name:34s} N={fmt_n(n):5s} ours {fmt_t(med['ours']):>10s}"
                f"  numpy/ours {fmt_r(med['base'] / med['ours']):>7s}"
            )
            if floor_ns:
                line += f"  ours/floor {fmt_r(med['ours'] / n * 1e9 / floor_ns):>6s}"
            if n == 1:
                line += (
                    f"  ours/overhead {fmt_r(med['ours'] / med['over']):>6s}"
                    f"  ours/results floor {fmt_r(med['ours'] / med['res']):>6s}"
                )
            print(line, flush=True)
            inputs.clear()
    return results


def time_chain(cases, subjects, sizes, rounds, floors):
    """The Cartesian propagation against its parts: geqoe2rv + get_pYpEq per state (ours,
    at the same M on the chain's propagated states) plus two 6x6 products."""
    case = next((c for c in cases if c.name == "evaluate_cart_taylor_cpp"), None)
    if case is None:
        return []
    orbfast = subjects.orbfast
    chain = []
    for n in sizes:
        if n == 1:
            continue
        eq = case.setup(n)["eq"]
        impls = {
            "g2r": (orbfast.geqoe2rv, (eq, J2, RE, MU)),
            "pyp": (orbfast.get_pYpEq, (eq, J2, RE, MU)),
            "cart": case.setup(n)["ours"],
        }
        med, _ = measure(impls, rounds.small if n <= 10**4 else rounds.big)
        parts = (med["g2r"] + med["pyp"]) / n + floors["mat6_pair"] * 1e-9
        chain.append(
            dict(n=n, g2r=med["g2r"] / n, pyp=med["pyp"] / n, ref=parts, cart=med["cart"] / n)
        )
        print(
            f"evaluate_cart_taylor_cpp M={fmt_n(n)}: per offset {fmt_t(med['cart'] / n)}"
            f" vs geqoe2rv+get_pYpEq+2 products {fmt_t(parts)}: "
            f"{fmt_r(med['cart'] / n / parts)}",
            flush=True,
        )
    return chain


def time_orders(groups, rounds):
    """The propagator's cost against its order: per group, the best time per call (or per
    offset) of each member, its members measured round-robin. A shared machine only ever
    adds time, so the minimum over many blocks is the cost closest to the code's own."""
    rows = []
    for group in groups:
        best, counts = measure(group.impls, rounds, block=0.01, stat=np.min)
        per = {k: v / group.per for k, v in best.items()}
        rows.append(dict(group=group, per=per, counts=counts))
        ref = per[group.reference]
        for label, t in per.items():
            print(f"{group.name:20s} {label:42s} {fmt_t(t):>10s}  {fmt_r(t / ref):>7s}", flush=True)
    return rows


def run_integrators(build_dir, installed):
    """The output of examples/benchmark_integrators.py (Markdown tables) run on the
    modules being measured, or the reason it could not run."""
    script = os.path.join(
        os.path.dirname(os.path.dirname(RUN_PY)), "examples", "benchmark_integrators.py"
    )
    env = dict(os.environ)
    if not installed:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [build_dir, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, script], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return f"(not run: {done.stderr.strip().splitlines()[-1]})"
    return done.stdout.strip()


# --- peak memory ---------------------------------------------------------------------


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


def probe_memory(subjects, case_name, impl, n):
    """Run in a fresh process: RSS growth of one call at size n, printed as JSON."""
    inputs = Inputs(subjects)
    case = {c.name: c for c in make_cases([n], subjects, inputs)}[case_name]
    key = "ours" if impl == "ours" else "base"
    fn, args = case.setup(n)[key]
    small_fn, small_args = case.setup(1)[key]
    small_fn(*small_args)  # first-call costs (imports, type registration) are not the call's
    inputs.clear()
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
    """{(case, impl): probe result}, each from its own run.py --probe-memory process."""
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
                RUN_PY,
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
