"""What order of orbfast.TaylorPropagator to pick for what horizon: position error against
the offset for several orders, against a tight numerical integration.

Run:  python examples/taylor_orders.py        (needs the `examples` extra: scipy, matplotlib)

For a 500 km LEO (e = 0.001, i = 51.6 deg) and a Molniya orbit (a = 26 600 km, e = 0.74,
i = 63.4 deg, from perigee) it propagates the initial Cartesian state with
TaylorPropagator.from_cartesian(...).evaluate_cartesian() at orders 1, 2, 4, 8 and 12 to
offsets from 1 s to one hour, integrates the Cartesian J2 equations of motion (SciPy
DOP853, rtol = atol = 1e-13) for the reference, and plots the position error with the
propagator's own error_estimate() for order 8. The figure, taylor_orders.png, goes to the
folder given by --out (default examples/output/, which git ignores; --out docs/figures
regenerates the docs' figure).

It prints the LEO's errors at 60, 300 and 600 s, then, for each order, the offset where
the position error first exceeds 1 mm, 1 m and 1 km: from the plotted start, and the worst
over starts spread evenly in time over one revolution (--starts), and how far
error_estimate() is from the true error between 1 mm and 1 km. Offsets past the
polynomials' reach, where the propagated elements leave the elliptic domain and the
propagator gives NaN, count as beyond every level.
"""

import argparse
import math

import matplotlib

matplotlib.use("Agg")  # headless: only files are written
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from _j2_support import (  # noqa: E402
    J2,
    MU,
    RE,
    add_output_argument,
    draw_levels,
    first_crossing,
    fmt_level,
    kepler_to_cartesian,
    paths_from_starts,
    position_error_m,
)

import orbfast  # noqa: E402

PLOTTED_ORDERS = (1, 2, 4, 8, 12)
TABLE_ORDERS = (1, 2, 4, 6, 8, 12, 16)
ESTIMATED_ORDER = 8  # the order whose error_estimate() is drawn
LEVELS_M = (1e-3, 1.0, 1e3)
SAMPLE_OFFSETS = (60.0, 300.0, 600.0)  # s, where the LEO's errors are printed
RTOL = 1e-13

# (label, classical elements: a km, e, i rad, RAAN, argument of perigee, true anomaly).
# Both start at perigee; for the Molniya orbit that is the hardest start of all.
ORBITS = [
    ("LEO 500 km, e = 0.001, i = 51.6°", (RE + 500.0, 0.001, math.radians(51.6), 0.3, 0.0, 0.0)),
    (
        "Molniya e = 0.74, i = 63.4°, from perigee",
        (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), 0.0),
    ),
]


def propagate(y0, order, offsets):
    """Cartesian states (M, 6) and the error estimate (M,) in m."""
    prop = orbfast.TaylorPropagator.from_cartesian(y0, J2, RE, MU, order=order)
    return prop.evaluate_cartesian(offsets)[0], prop.error_estimate(offsets) * 1e3


def errors(path, order, offsets):
    """Position error (m; inf where the propagator gives NaN) and its estimate (m) of the
    propagation from path[0], against the reference path[1:]."""
    states, estimate = propagate(path[0], order, offsets)
    error = position_error_m(states, path[1:])
    return np.where(np.isnan(error), np.inf, error), estimate


def horizons(error, offsets):
    """Where the error first reaches each level (s), inf where it never does."""
    crossings = [first_crossing(offsets, error, level) for level in LEVELS_M]
    return [math.inf if t is None else t for t in crossings]


def estimate_ratios(error, estimate):
    """estimate / true error where the true error lies between 1 mm and 1 km."""
    judged = (error > LEVELS_M[0]) & (error < LEVELS_M[-1]) & np.isfinite(estimate)
    return estimate[judged] / error[judged]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_output_argument(parser)
    parser.add_argument("--points", type=int, default=200, help="offsets per propagation")
    parser.add_argument("--horizon", type=float, default=3600.0, help="last offset, s")
    parser.add_argument("--starts", type=int, default=24, help="starts per revolution")
    args = parser.parse_args(argv)

    samples = [t for t in SAMPLE_OFFSETS if t <= args.horizon]
    offsets = np.union1d(np.geomspace(1.0, args.horizon, args.points), samples)
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.4), sharey=True)
    colours = [f"C{i}" for i in range(len(PLOTTED_ORDERS))]
    table = {}  # (orbit index, order) -> (plotted start's horizons, worst horizons)
    ratios = {}  # (orbit index, order) -> estimate / true over every start

    for index, ((label, elements), ax) in enumerate(zip(ORBITS, axes)):
        paths = paths_from_starts(kepler_to_cartesian(*elements), args.starts, offsets, RTOL, RTOL)
        for order in TABLE_ORDERS:
            runs = [errors(path, order, offsets) for path in paths]
            starts = np.array([horizons(error, offsets) for error, _ in runs])
            table[index, order] = (starts[0], starts.min(axis=0))
            ratios[index, order] = np.concatenate([estimate_ratios(*run) for run in runs])
            if index == 0:
                print_samples(order, samples, runs, offsets)
            if order in PLOTTED_ORDERS:
                colour = colours[PLOTTED_ORDERS.index(order)]
                error, estimate = runs[0]
                ax.loglog(offsets, error, color=colour, label=f"order {order}")
                if order == ESTIMATED_ORDER:
                    ax.loglog(
                        offsets,
                        estimate,
                        color=colour,
                        ls="--",
                        lw=1.2,
                        label=f"order {order}: error_estimate()",
                    )
        decorate(ax, label, offsets)
    axes[0].set_ylabel("position error [m]")
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize=9, frameon=False)
    fig.suptitle(
        f"TaylorPropagator.evaluate_cartesian() against DOP853 (rtol {RTOL:g}); the flat "
        "floor near 1e-8 m is the reference's own error and rounding",
        fontsize=10,
    )
    fig.tight_layout(rect=(0, 0.06, 1, 1))
    args.outdir.mkdir(parents=True, exist_ok=True)
    out = args.outdir / "taylor_orders.png"
    fig.savefig(out, dpi=90)
    print(f"figure: {out}")

    print_horizons(table, args.starts, offsets[-1])
    print(
        "\nerror_estimate() / true error where the true error is 1 mm to 1 km, "
        f"all {args.starts} starts:"
    )
    for index, (label, _) in enumerate(ORBITS):
        cells = [
            f"order {k}: {r.min():.2g}-{r.max():.2g}"
            for k in TABLE_ORDERS
            if (r := ratios[index, k]).size
        ]
        print(f"  {label}: " + ", ".join(cells))
    print(
        "\nWhat to expect: above the floor of the reference (about 0.1 um: its own error and "
        "rounding)\nthe error grows as the offset to the power order + 1, so a higher order "
        "holds each level longer,\nuntil the offset nears the reach of the Taylor series, "
        "which the fast perigee passage of an\neccentric orbit makes short: there all orders "
        "fail near the same offset, and a propagation is\nprepared again from a propagated "
        "state. error_estimate() should stay within a factor of a few\nof the true error "
        "(ratios near 1)."
    )


def decorate(ax, title, offsets):
    draw_levels(ax, LEVELS_M, offsets[0], ls=":")
    ax.set(xlabel="offset from epoch [s]", title=title, xlim=(offsets[0], offsets[-1]))
    ax.set_ylim(1e-9, 1e7)
    ax.grid(True, which="major", lw=0.4, alpha=0.5)


def print_samples(order, samples, runs, offsets):
    """The LEO's error at the sample offsets: plotted start, and the range over starts."""
    if order == TABLE_ORDERS[0]:
        head = "".join(f"{'at ' + fmt_time(t):>34}" for t in samples)
        print(f"LEO position error, plotted start [lowest-highest over starts]\n{'':<9}{head}")
    cells = []
    for t in samples:
        over = [error[offsets == t][0] for error, _ in runs]
        cells.append(
            f"{fmt_distance(over[0])} [{fmt_distance(min(over))}-{fmt_distance(max(over))}]"
        )
    print(f"order {order:<3}" + "".join(f"{c:>34}" for c in cells))


def print_horizons(table, starts, last):
    """Markdown: per order, where each level is first exceeded, per orbit."""
    levels = " | ".join(fmt_level(level) for level in LEVELS_M)
    print(
        f"\nFirst offset where the position error exceeds each level: worst of {starts} "
        "starts over a revolution (plotted start in brackets)\n"
    )
    print(f"| order | LEO: {levels} | Molniya: {levels} |")
    print("|---:|" + "---:|" * (2 * len(LEVELS_M)))
    for order in TABLE_ORDERS:
        cells = []
        for index in range(len(ORBITS)):
            plotted, worst = table[index, order]
            for p, w in zip(plotted, worst):
                cell, plotted_cell = fmt_horizon(w, last), fmt_horizon(p, last)
                cells.append(cell if plotted_cell == cell else f"{cell} ({plotted_cell})")
        print(f"| {order} | " + " | ".join(cells) + " |")


def fmt_horizon(seconds, last):
    if math.isinf(seconds):
        return f"> {fmt_time(last)}"
    return fmt_time(seconds) if seconds > 1.0 else "<= 1 s"


def fmt_time(seconds):
    if seconds < 100:
        return f"{seconds:.3g} s"
    return f"{seconds:.0f} s" if seconds <= 600 else f"{seconds / 60:.1f} min"


def fmt_distance(metres):
    for unit, factor in (("km", 1e3), ("m", 1.0), ("mm", 1e-3), ("um", 1e-6)):
        if metres >= factor:
            return f"{metres / factor:.3g} {unit}"
    return f"{metres * 1e9:.2g} nm" if metres < 1e-8 else f"{metres * 1e9:.0f} nm"


if __name__ == "__main__":
    main()
