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


def span_section(data, command):
    """The span propagation's section: its own provenance line (it can be re-measured
    alone and spliced into an earlier report), the one-state table and the catalogue's."""
    single, cat = data["single"], data["catalogue"]
    versions = ", ".join(
        f"{name} {v}" if v else f"no {name}"
        for name, v in (
            ("heyoka.py", data["versions"]["heyoka"]),
            ("SciPy", data["versions"]["scipy"]),
            ("python-sgp4", data["versions"]["sgp4"]),
        )
    )
    lines = [
        SPAN_TITLE,
        "",
        f"Measured by `{command}` in {data['elapsed']:.0f} s on {machine_line()}; {versions}. "
        f"Load average {data['load'][0][0]:.1f} at the start of this section and "
        f"{data['load'][1][0]:.1f} at its end. Every table's jobs take turns round by round "
        "and each keeps its best time (the machine's noise only adds time), so read the "
        "ratios, which come from the same rounds.",
        "",
        "### One state with transition matrices over one day",
        "",
        f"The job: one Cartesian state to {single['outputs']} outputs one minute apart over "
        "one day, with its 6x6 transition matrices. *error*: the largest position error over "
        f"the day against {single['reference']}. *orbfast*: `orbfast.propagate` at the "
        "order and tol (km) given. *heyoka*: heyoka.py's Taylor integrator on the Cartesian "
        "J2 equations with their variational equations, `propagate_grid`, at the loosest "
        "tolerance (half-decade steps) whose error is no larger than ours, the faster of its "
        "compact and non-compact modes. *DOP853*: SciPy's `solve_ivp` on the same equations "
        "(a Python right-hand side) at the loosest rtol = atol (decade steps, 1e-8 to 1e-13) "
        "whose error is no larger than ours, or its tightest.",
        "",
        "| orbit | orbfast order, tol | error | time | heyoka tol | error | time "
        "| heyoka / orbfast | DOP853 rtol | error | time | DOP853 / orbfast |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for orbit in single["orbits"]:
        for k, row in enumerate(orbit["rows"]):
            hey = ["—"] * 4
            if "hey_tol" in row:
                mode = "compact" if row["hey_mode"] else "non-compact"
                hey = [
                    f"{row['hey_tol']:.1e}",
                    fmt_m(row["hey_error"]),
                    f"{fmt_t(row['hey_time'])} ({mode})",
                    fmt_r(row["hey_time"] / row["time"]),
                ]
            cells = [
                orbit["label"] if k == 0 else "",
                f"{row['order']}, {row['tol']:g}",
                fmt_m(row["error"]),
                fmt_t(row["time"]),
                *hey,
                f"{row['dop_rtol']:.0e}",
                fmt_m(row["dop_error"]),
                fmt_t(row["dop_time"]),
                fmt_r(row["dop_time"] / row["time"]),
            ]
            lines.append("| " + " | ".join(cells) + " |")
    lines += [
        "",
        f"Each time is the best of {single['rounds']} blocks of calls lasting at least 50 ms "
        "(of 3 for a job of more than half a second a call: DOP853's slowest). "
        + " ".join(single["notes"]),
        "",
        "### A catalogue without transition matrices over one day",
        "",
    ]
    n, best = cat["n"], cat["best"]
    mix = ", ".join(f"{share:.0%} {name}" for name, share in cat["mix"].items())
    job = (
        f"The job: {n} Cartesian states ({mix}: altitudes 350-2000 km, navigation MEO, "
        "GEO, perigees 300-1500 km with apogees 20 000-40 000 km; drawn with a fixed seed, "
        f"`examples/propagate_span.py`) to {cat['outputs']} outputs one minute apart over "
        "one day, states only. A state-day is one state over that day."
    )
    if n < 10**4:
        job += (
            f" {n} states rather than 10^4 keep the section to minutes on this machine; the "
            "cost is per state, so the per-state-day figures hold for larger catalogues "
            "(`--catalogue 10000` times 10^4)."
        )
    lines += [
        job,
        "",
        "| method | time per job | per state-day | state-days per second "
        "| / orbfast, threads=1 | CPU time / time |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    names = {
        "threads=1": "`orbfast.propagate_many`, threads=1",
        "threads=2": "`orbfast.propagate_many`, threads=2",
        "sgp4": "python-sgp4 `SatrecArray.sgp4` (the SGP4 model, not J2 alone: a yardstick)",
    }
    for key, seconds in best.items():
        lines.append(
            f"| {names[key]} | {fmt_t(seconds)} | {fmt_t(seconds / n)} | {n / seconds:.0f} "
            f"| {fmt_r(seconds / best['threads=1'])} | {cat['cpu'][key] / seconds:.2f} |"
        )
    speedup = best["threads=1"] / best["threads=2"]
    load = cat["load"]
    lines += [
        "",
        f"Best of {cat['rounds']} rounds; *CPU time / time*: the process's CPU time over "
        "all its threads during that call, over its wall-clock time, the cores the call had. "
        f"threads=2 against threads=1: {speedup:.2f}x "
        f"(goal on 2 cores: at least 1.8x, {'met' if speedup >= 1.8 else '**not met**'}), "
        f"with a load average of {load[0][0]:.1f} before the catalogue's rounds and "
        f"{load[1][0]:.1f} after them, on {os.cpu_count()} cores; the threads=2 call had "
        f"{cat['cpu']['threads=2'] / best['threads=2']:.2f} cores, and took "
        f"{cat['cpu']['threads=2'] / cat['cpu']['threads=1']:.2f} times the CPU time of "
        f"threads=1. States that could not be propagated: {cat['failed']} of {n}.",
    ]
    if cat["sgp4_failed"] is not None:
        lines[-1] += (
            f" The SGP4 satellites are made by `Satrec.sgp4init` from the same orbits' "
            f"elements as mean elements, without drag; {cat['sgp4_failed']} reported an "
            "error."
        )
    else:
        lines[-1] += " python-sgp4 is not installed here (pip install sgp4): its row is left out."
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
