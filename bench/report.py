"""The benchmark report: number formats, the summary and the Markdown tables, written
from the measured rows and the targets table of run.py."""

import os
import platform
from dataclasses import dataclass

import numpy as np
from cases import FIRST_CALL, POLYNOMIAL_BATCH, PREPARATION, WARM_CALL, build_label


@dataclass(frozen=True)
class Target:
    """A bound on one ratio: `text` names it ({big}: the largest size, {limit}: the
    bound), and the ratio must stay at or below the limit (upper) or at or above it."""

    text: str
    limit: float
    upper: bool

    def label(self, big):
        sign = "<=" if self.upper else ">="
        return self.text.format(big=fmt_n(big), limit=f"{self.limit:g}", sign=sign)

    def met(self, value):
        return value <= self.limit if self.upper else value >= self.limit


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
    lines = [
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
        one, largest = rows.get(1), rows.get(big)
        fl = "—"
        if largest and largest["floor_ns"]:
            fl = fmt_r(largest["ours"] / big * 1e9 / largest["floor_ns"])
        if name == "evaluate_cart_taylor_cpp":
            parts = next((c for c in chain if c["n"] == big), None)
            if parts:
                fl += f" ({fmt_r(parts['cart'] / parts['ref'])} of its parts)"
        npy = fmt_r(largest["base"] / largest["ours"]) if largest else "—"
        if name.startswith("derivatives"):
            fl = npy = "n/a" if largest else "—"  # one series per call: no batch to compare
        probe = mem.get((name, "ours"))
        peak = "—"
        if probe:
            peak = "{:+.2f} (N, 6)".format((probe["growth"] - probe["outputs"]) / (48 * big))
        lines.append(
            f"| `{name}` | {fl} | {npy} "
            f"| {fmt_r(one['ours'] / one['over']) if one else '—'} "
            f"| {fmt_r(one['base'] / one['ours']) if one else '—'} | {peak} |"
        )
    return "\n".join(lines)


def command_line(meta):
    words = ["python bench/run.py"]
    if meta["quick"]:
        words.append("--quick")
    if meta.get("only"):
        words.append(f"--only {meta['only']}")
    if meta.get("compare_rev"):
        words.append(f"--compare-rev {meta['compare_rev']}")
    if meta.get("catalogue"):
        words.append(f"--catalogue {meta['catalogue']}")
    return " ".join(words)


def orders_section(orders, targets):
    """The propagator's cost against its order, one table per group."""
    lines = [
        "## TaylorPropagator: cost against order",
        "",
        "Each table's calls are measured round-robin in blocks of about 10 ms; the best "
        "block of each is quoted (the machine's noise only adds time), so the ratios within "
        "a table compare costs measured side by side. The first-order functions are the ones "
        "`TaylorPropagator(order=1)` reproduces to the bit.",
        "",
    ]
    by_name = {row["group"].name: row["per"] for row in orders}
    for row in orders:
        group, per = row["group"], row["per"]
        lines.append(f"{group.what}, best of {min(row['counts'].values())} blocks:")
        lines.append("")
        if group.name == "polynomial_build":
            lines.extend(build_table(per, by_name))
            lines.append("")
            continue
        bases = [k for k in per if not k.startswith("order")]
        unit = "per call" if group.per == 1 else "per offset"
        extra = " converted |" if group.converted else ""
        lines.append(f"| | {unit} | " + " | ".join(f"/ `{b}`" for b in bases) + f" |{extra}")
        lines.append("|---|---:|" + "---:|" * len(bases) + ("---:|" if extra else ""))
        for label, t in per.items():
            name = f"`{label}`" if label in bases else label
            ratios = " | ".join(fmt_r(t / per[b]) for b in bases)
            share = ""
            if group.converted:
                c = group.converted.get(label)
                share = " — |" if c is None else f" {c:.1%} |"
            lines.append(f"| {name} | {fmt_per(t)} | {ratios} |{share}")
        lines.append("")
        if group.name == "evaluate" and {"order 1", "order 8"} <= set(per):
            lines.append(horner_note(per["order 8"] - per["order 1"]))
            lines.append("")
        if group.name == "evaluate_cartesian" and "order 8" in per:
            lines.append(cartesian_note(per["order 8"]))
            lines.append("")
    return lines


def fmt_per(t):
    """A cost per call or per offset, with a decimal below 100 ns."""
    return f"{t * 1e9:.1f} ns" if t < 1e-7 else fmt_t(t)


def build_table(per, by_name):
    """The Cartesian polynomial's one-time cost per order: a new propagator's first large
    call, less its preparation and less the same call with the polynomial built, and the
    number of offsets whose conversion it saves to repay it."""
    warm = by_name.get("evaluate_cartesian", {})
    small = by_name.get("evaluate_cartesian_small", {})
    lines = [
        "| | first call | preparation | warm call | polynomial: first - preparation - warm "
        "| offsets that repay it |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    orders = []
    for label in per:
        order = label.split(":")[0]
        if order not in orders:
            orders.append(order)
    for order in orders:
        first, prep, again = (
            per[build_label(order, part)] for part in (FIRST_CALL, PREPARATION, WARM_CALL)
        )
        cost = first - prep - again
        repay = "—"
        if order in warm and order in small and small[order] > warm[order]:
            repay = f"{cost / (small[order] - warm[order]):.0f}"
        lines.append(
            f"| {order} | {fmt_per(first)} | {fmt_per(prep)} | {fmt_per(again)} "
            f"| {fmt_per(cost)} | {repay} |"
        )
    lines.append("")
    lines.append(
        f"The polynomial is built once per propagator, on its first call of {POLYNOMIAL_BATCH} "
        "offsets or more, and kept. *offsets that repay it*: its cost over the time one "
        f"offset's conversion (the table below {POLYNOMIAL_BATCH} offsets) takes beyond one "
        "offset's sum (the warm table at 10^4 offsets) of the same order."
    )
    return lines


def cartesian_note(order8):
    """What the Cartesian evaluation does per offset on each of its paths."""
    return (
        f"Order 1, calls below {POLYNOMIAL_BATCH} offsets and the offsets past the Cartesian "
        "polynomial's window (*converted*: the share of the offsets whose states and "
        "matrices are, bit for bit, those of the same offsets in smaller calls) convert each "
        "propagated state as the first-order function does: a Kepler solve, the conversion, "
        "its Jacobian and two 6x6 products. Orders 2 and up sum the polynomial everywhere "
        "else, whatever the order: 42 Horner sums of degree 24 (6 state components and 36 "
        "matrix entries), 2016 additions and multiplications that may not be fused, 504 "
        "four-wide AVX2 instructions, at least 126 cycles (42 ns at 3 GHz) on a core that "
        "starts two packed additions and two packed multiplications per cycle. Measured "
        f"here, order 8 costs {order8 * 1e9:.1f} ns per offset."
    )


def horner_note(extra):
    """Why order 8 cannot come close to order 1 per offset: the arithmetic it adds."""
    return (
        "Per offset, order k evaluates 35 polynomials of degree k by Horner's rule (5 "
        "elements and 30 transition-matrix entries; nu is constant), 70k - 20 additions and "
        "multiplications that may not be fused, and writes 42 doubles whatever k is. Order 8 "
        "adds 490 operations to order 1's 50: 123 four-wide AVX2 instructions, at least 31 "
        "cycles on a core that starts two packed additions and two packed multiplications "
        "per cycle. Measured here, order 8 costs "
        f"{extra * 1e9:.1f} ns per offset more than order 1 ({extra * 3e9:.0f} cycles at "
        "3 GHz); order 8 can stay within 1.5x of order 1 only if order 1 costs at least twice "
        f"that difference, {2 * extra * 1e9:.0f} ns per offset."
    )


def integrators_section(integrators):
    """The output of examples/benchmark_integrators.py, introduced."""
    return [
        "## Against numerical integrators",
        "",
        "The whole job, Cartesian states and transition matrices of one LEO state at M "
        "offsets, preparation included, as `examples/benchmark_integrators.py` times it "
        "in a process of its own with the modules measured above; its output:",
        "",
        integrators,
        "",
    ]


def render(
    results, chain, mem, floors, big, agree, meta, targets, orders=(), integrators=None, span=None
):
    lines = []
    add = lines.append
    add("# Benchmark results")
    add("")
    add(
        f"Generated by `{command_line(meta)}`"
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
    for row in target_rows(results, chain, mem, big, targets, orders):
        add("| {} | `{}` | {} | {} | {} |".format(*row))
    add("")

    if orders:
        lines.extend(orders_section(orders, targets))

    if integrators:
        lines.extend(integrators_section(integrators))

    if span:
        lines.extend(span_section(span, command_line(meta)))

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

    scratch = 48 * big  # bytes of one (N, 6) array
    add(f"## Peak memory at N = {fmt_n(big)}")
    add("")
    add(
        "Resident-set growth during one call in a fresh process (peak minus the size before "
        "the call, with the inputs already resident and freed memory returned to the system "
        "at once), against the bytes of the results. The target allows "
        f"{targets['memory'].limit:g} (N, 6) scratch array ({scratch / 2**20:.0f} MiB) beyond "
        "the results."
    )
    add("")
    add("| function | inputs | outputs | ours: growth | ours: beyond outputs | NumPy: growth |")
    add("|---|---:|---:|---:|---:|---:|")
    for name in sorted({k[0] for k in mem}):
        ours = mem[(name, "ours")]
        base = mem.get((name, "base"))
        add(
            "| `{}` | {:.1f} MiB | {:.1f} MiB | {:.1f} MiB | {:+.2f} (N, 6) | {} |".format(
                name,
                ours["inputs"] / 2**20,
                ours["outputs"] / 2**20,
                ours["growth"] / 2**20,
                (ours["growth"] - ours["outputs"]) / scratch,
                f"{base['growth'] / 2**20:.0f} MiB" if base else "—",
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
    return "\n".join(lines)


def target_rows(results, chain, mem, big, targets, orders=()):
    """(target, function, measured, bound, met) for every target a row of this run meets
    or misses."""
    rows = []

    def yes(ok):
        return "yes" if ok else "**no**"

    def add(key, name, value, shown, bound):
        target = targets[key]
        rows.append((target.label(big), name, shown, bound, yes(target.met(value))))

    def single_bound(r):
        return r["res"] + (r["floor_ns"] or 0.0) * 1e-9

    at_big = [r for r in results if r["n"] == big]
    singles = [r for r in results if r["n"] == 1]
    for r in at_big:
        if r["floor_ns"] and r["name"] != "evaluate_taylor_cpp":
            if not r["name"].startswith("derivatives"):
                x = r["ours"] / big * 1e9 / r["floor_ns"]
                add("floor", r["name"], x, fmt_r(x), "1.00x")
    for r in at_big:
        x = r["base"] / r["ours"]
        if r["name"].startswith("derivatives"):
            label = targets["numpy"].label(big)
            rows.append((label, r["name"], fmt_r(x), "—", "n/a: one series per call"))
            continue
        add("numpy", r["name"], x, fmt_r(x), fmt_r(r["base"] / big * 1e9 / r["floor_ns"]))
    for r in singles:
        x = r["ours"] / r["over"]
        add("overhead", r["name"], x, fmt_r(x), fmt_r(single_bound(r) / r["over"]))
    for r in singles:
        x = r["base"] / r["ours"]
        add("numpy_single", r["name"], x, fmt_r(x), fmt_r(r["base"] / single_bound(r)))
    for r in at_big:
        if r["name"] == "evaluate_taylor_cpp":
            x = r["ours"] / big * 1e9 / r["floor_ns"]
            add("write42", r["name"], x, fmt_r(x), "1.00x")
    for parts in chain:
        if parts["n"] == big:
            x = parts["cart"] / parts["ref"]
            add("chain", "evaluate_cart_taylor_cpp", x, fmt_r(x), "—")
    for (name, impl), probe in sorted(mem.items()):
        if impl == "ours":
            x = (probe["growth"] - probe["outputs"]) / (48 * big)
            add("memory", name, x, f"{x:+.2f} (N, 6) beyond outputs", "—")
    by_group = {row["group"].name: row["per"] for row in orders}
    if "prepare" in by_group:
        x = by_group["prepare"]["order 8"] * 1e6
        add("prepare8", "TaylorPropagator.from_cartesian", x, fmt_t(x * 1e-6), "—")
    if "evaluate" in by_group:
        per = by_group["evaluate"]
        for base in (k for k in per if not k.startswith("order")):
            x = per["order 8"] / per[base]
            add("order8", f"evaluate() against {base}", x, fmt_r(x), "—")
    return rows


# --- span propagation ----------------------------------------------------------------

SPAN_TITLE = "## Span propagation: `propagate` and `propagate_many`"


def fmt_m(metres):
    """A length in m with the unit that keeps it between 1 and 1000."""
    if metres is None or not np.isfinite(metres):
        return "—"
    for unit, factor in (("km", 1e3), ("m", 1.0), ("mm", 1e-3), ("µm", 1e-6)):
        if metres >= factor:
            return f"{metres / factor:.3g} {unit}"
    return f"{metres * 1e9:.3g} nm"


def fmt_tol(tol):
    return f"{tol:.1e}" if tol is not None else "—"


def mode_name(compact):
    return "compact" if compact else "non-compact"


def met(ok):
    return "met" if ok else "**not met**"


def all_ratios(values, digits=2):
    return ", ".join(fmt_r(v, digits) for v in values)


def span_goals(data):
    """The goals table's rows: (goal, figures, met)."""
    leo = data["single"]["orbits"][0]["rows"]
    tols = ", ".join(f"{r['tol']:g}" for r in leo)
    rows = []
    for what, key, time_key, bound in (
        ("with 6x6 matrices", "hey_matrices", "time", 1.5),
        ("states only", "hey_states", "time_states", 1.0),
    ):
        x = [r[key]["time"] / r[time_key] for r in leo if key in r]
        rows.append(
            (
                f"One LEO state, one day, {what}: heyoka / orbfast >= {bound:g} at tol {tols}",
                all_ratios(x) if x else "— (no heyoka)",
                met(bool(x) and min(x) >= bound),
            )
        )
    cat = data["catalogue"]
    x = [r["cpu"]["heyoka"] / r["cpu"]["threads=1"] for r in cat["tols"] if "heyoka" in r["cpu"]]
    ctols = ", ".join(f"{r['tol']:g}" for r in cat["tols"])
    rows.append(
        (
            f"Catalogue of {cat['n']} LEO states: heyoka batch / orbfast threads=1 per "
            f"state-day (CPU) >= 1.5 at tol {ctols}",
            all_ratios(x) if x else "— (no heyoka)",
            met(bool(x) and min(x) >= 1.5),
        )
    )
    speed = [r["wall"]["threads=1"] / r["wall"]["threads=2"] for r in cat["tols"]]
    cores = [r["cores"]["threads=2"] for r in cat["tols"]]
    rows.append(
        (
            f"Catalogue: threads=2 / threads=1 (wall) >= 1.8 at tol {ctols}",
            f"{all_ratios(speed)} (the threads=2 calls had "
            + ", ".join(f"{c:.2f}" for c in cores)
            + " cores)",
            met(min(speed) >= 1.8),
        )
    )
    for job, label in (
        ("catalogue", "catalogue (threads=1)"),
        ("matrices", "one LEO state with matrices"),
        ("states", "one LEO state, states only"),
    ):
        fr = [r for r in data["floor_rows"] if r["job"] == job]
        x = [r["time"] / r["full"] for r in fr]
        rows.append(
            (
                f"Engine time / floor <= 2, {label}, at tol "
                + ", ".join(f"{r['tol']:g}" for r in fr),
                all_ratios(x),
                met(max(x) <= 2.0),
            )
        )
    dense = data["dense"]["rows"]
    x = [r["hey"]["time"] / r["time"] for r in dense if "hey" in r]
    rows.append(
        (
            "TaylorPropagator's dense evaluation keeps its lead: heyoka / TaylorPropagator > 1 "
            "at order " + ", ".join(str(r["order"]) for r in dense),
            all_ratios(x) if x else "— (no heyoka)",
            met(bool(x) and min(x) > 1.0),
        )
    )
    return rows


def span_section(data, command):
    """The span propagation's section: its own provenance line (it can be re-measured
    alone and spliced into an earlier report), the goals, the jobs' tables and the
    engine against its floor."""
    single, cat, dense = data["single"], data["catalogue"], data["dense"]
    versions = ", ".join(
        f"{name} {v}" if v else f"no {name}"
        for name, v in (
            ("heyoka.py", data["versions"]["heyoka"]),
            ("SciPy", data["versions"]["scipy"]),
            ("python-sgp4", data["versions"]["sgp4"]),
        )
    )
    compile_note = ""
    if data["compile_seconds"]:
        compile_note = (
            f" heyoka's just-in-time compilations took {min(data['compile_seconds']):.2f} to "
            f"{max(data['compile_seconds']):.2f} s each, done once per integrator and never "
            "counted."
        )
    lines = [
        SPAN_TITLE,
        "",
        f"Measured by `{command}` in {data['elapsed']:.0f} s on {machine_line()}; {versions}. "
        f"Load average {data['load'][0][0]:.1f} at the start of this section and "
        f"{data['load'][1][0]:.1f} at its end, on {os.cpu_count()} cores. Times are CPU "
        "time (`time.process_time`, the process's over all its threads) unless marked wall; "
        "every table's jobs take turns round by round and each keeps its best time (the "
        "machine's noise only adds time), so the ratios come from the same rounds. Errors "
        f"are the largest position distance over the outputs from {single['reference']}; "
        "each competitor runs at the loosest tolerance (heyoka: half-decade steps; DOP853: "
        "decade steps) whose error is no larger than ours." + compile_note,
        "",
        "### Goals",
        "",
        "| goal | measured | |",
        "|---|---|---|",
    ]
    for goal, figures, ok in span_goals(data):
        lines.append(f"| {goal} | {figures} | {ok} |")
    lines += [
        "",
        "### One state over one day",
        "",
        f"The job: one Cartesian state to {single['outputs']} outputs one minute apart over "
        "one day. *with matrices*: `orbfast.propagate` (states and 6x6 transition matrices) "
        "against heyoka.py's `taylor_adaptive` on the Cartesian J2 equations with their "
        "variational equations (`var_ode_sys`), `propagate_grid`; *states only*: "
        "`orbfast.propagate_many` of the one state, threads=1, against `taylor_adaptive` "
        "without them. orbfast's order is the automatic one (order=None; the bench checks "
        "it is the order given). heyoka's time is the faster of its compact and "
        "non-compact modes; DOP853 is SciPy's `solve_ivp` on the same equations with the "
        "matrices (a Python right-hand side).",
        "",
        "| orbit | tol (order) | job | error | orbfast | heyoka tol | error | heyoka "
        "| heyoka / orbfast | DOP853 rtol | error | time | DOP853 / orbfast |",
        "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for orbit in single["orbits"]:
        first = True
        for row in orbit["rows"]:
            for what, err, t, key in (
                ("with matrices", row["error"], row["time"], "hey_matrices"),
                ("states only", row["error_states"], row["time_states"], "hey_states"),
            ):
                hey = ["—"] * 4
                if key in row:
                    h = row[key]
                    hey = [
                        fmt_tol(h["tol"]),
                        fmt_m(h["error"]),
                        f"{fmt_t(h['time'])} ({mode_name(h['compact'])})",
                        fmt_r(h["time"] / t),
                    ]
                dop = ["", "", "", ""]
                if what == "with matrices":
                    d = row["dop"]
                    dop = [
                        f"{d['tol']:.0e}",
                        fmt_m(d["error"]),
                        fmt_t(d["time"]),
                        fmt_r(d["time"] / t),
                    ]
                cells = [
                    orbit["label"] if first else "",
                    f"{row['tol']:g} ({row['order']})" if what == "with matrices" else "",
                    what,
                    fmt_m(err),
                    fmt_t(t),
                    *hey,
                    *dop,
                ]
                first = False
                lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        f"Each time is the best of {single['rounds']} blocks of calls lasting at least 50 ms "
        "(of 3 for a job of more than half a second a call: DOP853's slowest).",
        "",
        "### A catalogue of LEO states over one day, states only",
        "",
    ]
    n = cat["n"]
    lines += [
        f"The job: {n} LEO states (altitudes 300-2000 km, e < 0.02, i 0-100°, angles "
        f"uniform; seed {cat['seed']}) to {cat['outputs']} outputs ten minutes apart "
        "over one day. *orbfast*: `orbfast.propagate_many` at the automatic order; "
        "*heyoka batch*: `taylor_adaptive_batch` with 4 lanes, the catalogue looped through "
        "it four states at a time from Python (`propagate_grid`), the faster of its two "
        f"modes. Accuracy is measured on the first {cat['subset']} states against "
        f"{cat['reference']}. A state-day is one state over the day. Each job keeps its least "
        "CPU time and its least wall time over the rounds; *cores*: CPU time / wall time of "
        "the fastest threads=2 call, the cores it had.",
        "",
        "| tol (order) | error | heyoka tol | its error | orbfast threads=1 | heyoka batch "
        "| heyoka / orbfast | orbfast threads=2 (wall) | threads=2 / threads=1 (wall) "
        "| cores of threads=2 | CPU threads=2 / threads=1 | load |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in cat["tols"]:
        cpu, wall = r["cpu"], r["wall"]
        hey = ["—"] * 4
        if "hey" in r:
            hey = [
                fmt_tol(r["hey"]["tol"]),
                fmt_m(r["hey"]["error"]),
                f"{fmt_t(cpu['heyoka'] / n)} ({mode_name(r['hey']['compact'])})",
                fmt_r(cpu["heyoka"] / cpu["threads=1"]),
            ]
        lines.append(
            "| "
            + " | ".join(
                [
                    f"{r['tol']:g} ({r['order']})",
                    fmt_m(r["error"]),
                    hey[0],
                    hey[1],
                    fmt_t(cpu["threads=1"] / n),
                    hey[2],
                    hey[3],
                    fmt_t(wall["threads=2"] / n),
                    fmt_r(wall["threads=1"] / wall["threads=2"]),
                    f"{r['cores']['threads=2']:.2f}",
                    fmt_r(cpu["threads=2"] / cpu["threads=1"]),
                    f"{r['load'][0][0]:.1f}-{r['load'][1][0]:.1f}",
                ]
            )
            + " |"
        )
    sgp4 = next((r for r in cat["tols"] if "sgp4" in r["cpu"]), None)
    failed = sum(r["failed"] for r in cat["tols"])
    text = (
        f"Per state-day, best of {cat['rounds']} rounds. States that could not be "
        f"propagated: {failed}."
    )
    if sgp4 is not None:
        text += (
            f" Yardstick: python-sgp4's `SatrecArray.sgp4` (the SGP4 model, not J2 alone; "
            f"satellites from the same elements as mean elements, no drag, "
            f"{cat.get('sgp4_failed', 0)} reporting an error) takes "
            f"{fmt_t(sgp4['cpu']['sgp4'] / n)} per state-day, "
            f"{fmt_r(sgp4['cpu']['sgp4'] / sgp4['cpu']['threads=1'])} orbfast's at tol "
            f"{sgp4['tol']:g}."
        )
    if cat.get("autogroup"):
        text += (
            " This kernel shares the cores out between sessions (sched_autogroup): while "
            "another session on the machine has work, this process gets about one core of "
            "two however many threads it starts, so a threads=2 call's speedup is only "
            "measured when it had two cores (see its cores)."
        )
    lines += ["", text, "", "### TaylorPropagator's dense evaluation", ""]
    lines += [
        f"The job: one LEO state (the one above) with its transition matrices at "
        f"{dense['offsets']} offsets evenly spread over 0-{dense['horizon']:g} s: "
        "`TaylorPropagator.from_cartesian(..., order=k).evaluate_cartesian()` (one expansion "
        "about the epoch, preparation included) against heyoka.py's `taylor_adaptive` with "
        "variational equations, `propagate_grid` over the same offsets.",
        "",
        "| order | error | TaylorPropagator | heyoka tol | its error | heyoka | heyoka / ours |",
        "|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in dense["rows"]:
        h = r.get("hey")
        lines.append(
            f"| {r['order']} | {fmt_m(r['error'])} | {fmt_t(r['time'])} | "
            + (
                f"{fmt_tol(h['tol'])} | {fmt_m(h['error'])} | {fmt_t(h['time'])} "
                f"({mode_name(h['compact'])}) | {fmt_r(h['time'] / r['time'])} |"
                if h
                else "— | — | — | — |"
            )
        )
    lines += ["", *floor_section(data)]
    return lines


FLOOR_PARTS = (
    ("values", "value passes K = 0..N"),
    ("step_length", "step length"),
    ("anchor", "anchor (6 Horner)"),
    ("energy", "energy rescaling"),
    ("tangents", "tangent passes K = 0..N-1"),
    ("transition", "transition passes (54 products each)"),
    ("matrix_anchor", "matrix anchor (36 Horner)"),
    ("matrix_energy", "matrix rescaling"),
    ("output", "per output: 6 polynomials"),
    ("matrix_output", "per output: 36 more with matrices"),
)


def ops_text(c):
    text = f"{c['add'] + c['mul']:,}"
    extra = [f"{c[k]} {k}" for k in ("div", "sqrt") if c[k]]
    return text + (f" + {', '.join(extra)}" if extra else "")


def bounds_text(rows, floors):
    """What bounds each job besides the full-width floor, from its middle tolerance's
    row: the lanes its layout leaves idle and the chain of dependent operations."""
    tols = sorted({r["tol"] for r in rows})
    tol = tols[len(tols) // 2]
    row = {r["job"]: r for r in rows if r["tol"] == tol}
    out = [f"What bounds each job at tol {tol:g}, beside the full-width floor:"]
    c = row.get("catalogue")
    if c:
        per = c["steps"]
        out.append(
            f"the catalogue's steps form chains of dependent operations (each value pass needs "
            f"the coefficients of the one before, each node of a pass those of the nodes it is "
            f"computed from): a group of four states cannot step in less than "
            f"{fmt_t(c['chain'] / per * 4)}, {fmt_t(c['chain'] / per)} per state-step, "
            f"{fmt_r(c['chain'] / c['full'])} its full-width floor; its time is "
            f"{fmt_r(c['time'] / c['chain'])} that chain."
        )
    s_ = row.get("states")
    if s_:
        out.append(
            f"One state alone fills one lane of four in its values, step length and anchor: "
            f"its floor in the engine's layout is {fmt_r(s_['layout'] / s_['full'])} the "
            f"full-width one, and its dependent chain {fmt_r(s_['chain'] / s_['full'])}; its "
            f"time is {fmt_r(s_['time'] / s_['layout'])} the first and "
            f"{fmt_r(s_['time'] / s_['chain'])} the second."
        )
    m = row.get("matrices")
    if m:
        out.append(
            f"With matrices, the tangents and the matrix fill 3 of 4 lanes and the values 1: "
            f"the floor in the engine's layout is {fmt_r(m['layout'] / m['full'])} the "
            f"full-width one, and the time {fmt_r(m['time'] / m['layout'])} it."
        )
    return " ".join(out)


def floor_section(data):
    floors, rows = data["floors"], data["floor_rows"]
    rates, lat = floors["rates"], floors["latency_ns"]
    orders = sorted({r["order"] for r in rows})
    lines = [
        "### The engine against its floor",
        "",
        "`build-bench/kelvane_engine_floors` (`bench/engine_floors.cpp`, built with the "
        "kernels' flags) counts the arithmetic of one state's step by running the generated "
        "recurrences (`pass<K>`, `tangent_pass<K>`), the series helpers, the step-size "
        "log/exp and the model's acceleration and potential on a type that counts every "
        "operation; the worker's own loops (the transition passes, the step length, the "
        "Horner evaluations, the energy rescaling) are copied there in the same arithmetic "
        "shape and counted the same way. A tangent is three values (its directions). The "
        "same type carries each value's earliest ready time at the measured latencies, "
        "which gives the longest chain of dependent operations through a step. It then "
        f"measures this core's sustained rates ({floors['isa']}, no fused multiply-adds, "
        "enough independent chains), in operations per ns: packed 4-wide additions "
        f"{rates['packed']['add']:.2f}, multiplications {rates['packed']['mul']:.2f}, the two "
        f"interleaved {rates['packed']['add_mul']:.2f}, divisions {rates['packed']['div']:.2f}, "
        f"square roots {rates['packed']['sqrt']:.2f}; scalar ones "
        f"{rates['scalar']['add']:.2f}, {rates['scalar']['mul']:.2f}, "
        f"{rates['scalar']['add_mul']:.2f}, {rates['scalar']['div']:.2f}, "
        f"{rates['scalar']['sqrt']:.2f}; latencies (ns) of a packed addition "
        f"{lat['add']:.2f}, multiplication {lat['mul']:.2f}, division {lat['div']:.2f}, "
        f"square root {lat['sqrt']:.2f} (best of two runs, one before the jobs and one "
        "after).",
        "",
        "Operations per state (additions and multiplications, + divisions and square "
        "roots) at the orders the jobs used:",
        "",
        "| part | " + " | ".join(f"order {n}" for n in orders) + " |",
        "|---|" + "---:|" * len(orders),
    ]
    for key, label in FLOOR_PARTS:
        cells = [ops_text(floors["counts"][str(n)][key]) for n in orders]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    lines.append(
        "| longest dependent chain of a step, states / with matrices (ns) | "
        + " | ".join(
            f"{floors['counts'][str(n)]['critical_path']['states']:.0f} / "
            f"{floors['counts'][str(n)]['critical_path']['matrices']:.0f}"
            for n in orders
        )
        + " |"
    )
    lines += [
        "",
        "*floor, full width*: every operation four lanes to a packed instruction, at the "
        "rates above (additions and multiplications bounded by their own rates and their "
        "interleaved one, divisions and square roots by theirs, the larger of the two); "
        "per job, the step counts it really took (`return_info=True`) times the floor of a "
        "step, plus its outputs times the floor of an output. *in the engine's layout*: "
        "each part at the lanes the engine fills: a catalogue four states; one state its "
        "values in one lane of four, its tangents three directions of four lanes, its matrix "
        "rows 6 of 8 lanes; an output's polynomials 6 of 8 lanes; the energy rescaling "
        "scalar. *dependent chain*: the steps times the longest chain of a step, over the "
        "states sharing a group's steps (4 in a catalogue, 1 alone): a group cannot step "
        "faster, however wide its instructions. The goal is against the full-width floor.",
        "",
        "| job | tol (order) | state-steps | time per state-step | floor, full width "
        "| time / floor | floor, engine's layout | time / it | dependent chain | time / it |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    names = {
        "catalogue": "catalogue, threads=1",
        "matrices": "one LEO state, with matrices",
        "states": "one LEO state, states only",
    }
    for r in rows:
        per = r["steps"]
        lines.append(
            f"| {names[r['job']]} | {r['tol']:g} ({r['order']}) | {r['steps']:,} "
            f"| {fmt_t(r['time'] / per)} | {fmt_t(r['full'] / per)} "
            f"| {fmt_r(r['time'] / r['full'])} | {fmt_t(r['layout'] / per)} "
            f"| {fmt_r(r['time'] / r['layout'])} | {fmt_t(r['chain'] / per)} "
            f"| {fmt_r(r['time'] / r['chain'])} |"
        )
    lines += ["", bounds_text(rows, floors)]
    passes = floors.get("value_passes")
    if passes:
        cells = []
        for n in orders:
            c = floors["counts"][str(n)]["values"]
            from_rates = max(
                c["add"] / rates["packed"]["add"],
                c["mul"] / rates["packed"]["mul"],
                (c["add"] + c["mul"]) / rates["packed"]["add_mul"],
            )
            cells.append(
                f"order {n}: {passes[str(n)]:.0f} ns per group of four states, "
                f"{fmt_r(passes[str(n)] / from_rates)} their full-width floor"
            )
        lines += [
            "",
            "The value passes alone, compiled and run as the worker runs them on one group's "
            "series over and over (nothing else around them): " + "; ".join(cells) + ".",
        ]
    lines.append("")
    return lines


def splice(old, new):
    """The Markdown report `old` with each '## ' section of `new` in place of the section
    of the same title (added at the end when it has none), the rest kept as it was."""

    def sections(text):
        parts, current = [], []
        for line in text.splitlines():
            if line.startswith("## ") and current:
                parts.append(current)
                current = []
            current.append(line)
        if current:
            parts.append(current)
        return parts

    def ended(part):  # one blank line before the next section
        while part and not part[-1].strip():
            part = part[:-1]
        return part + [""]

    replacements = {part[0]: ended(part) for part in sections(new) if part[0].startswith("## ")}
    out = []
    for part in sections(old):
        out.append(replacements.pop(part[0], part))
    out.extend(replacements.values())
    return "\n".join("\n".join(part) for part in out).rstrip("\n") + "\n"
