"""How far staged first-order propagation can be trusted: position and transition-matrix
error against a tight numerical integration, as a function of the time offset.

Run:  python examples/accuracy.py            (needs the `examples` extra: scipy, matplotlib)
      python examples/accuracy.py --out docs/figures    (regenerates the docs' figure)

For a 500 km LEO and a Molniya orbit (e = 0.74, started at perigee and at apogee) it
propagates the initial state with orbfast.prepare_cart_coefficients_cpp and
orbfast.evaluate_cart_taylor_cpp to offsets from 1 s to 6 h, integrates the Cartesian J2
equations of motion with their 6x6 variational equations (SciPy DOP853, rtol 1e-12), and
prints the offsets where the position error first reaches 1 m, 10 m and 1 km, and the
error at 10 s, 60 s and 600 s. The figure, accuracy.png, goes to the folder given by --out
(default examples/output/, which git ignores).

It then scans near-circular LEOs (e = 0.001) over altitudes 300-1200 km and inclinations
0-165 deg, each started from points spread over one revolution, and prints the worst and
the median offset at which each level is reached (about 20 s with the default grid;
--scan-altitudes, --scan-inclinations and --scan-starts set its size).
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
    integrate,
    kepler_to_cartesian,
    paths_from_starts,
    position_error_m,
    scaled_stm_error,
)

import orbfast  # noqa: E402

LEVELS_M = (1.0, 10.0, 1000.0)
SAMPLE_OFFSETS = (10.0, 60.0, 600.0)  # s, where the error is also printed

# The LEO scan. Where along an inclined orbit propagation starts matters as much as the
# orbit (the 1 m horizon of a polar 300 km orbit ranges from 12 s to 21 s with the
# starting point, the 1 km horizon from 340 s to 890 s), so every orbit is started from
# points spread over one revolution. The inclinations stop one step short of
# 180 deg, where GEqOE, like every equinoctial set, is singular.
SCAN_ALTITUDES_KM = (300.0, 1200.0)
SCAN_ECCENTRICITY = 0.001
SCAN_HORIZON = 1800.0  # s, past every 1 km crossing of the scan

# (label, classical elements: a km, e, i rad, RAAN, argument of perigee, true anomaly)
ORBITS = [
    ("LEO 500 km, e = 0.0012", (6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)),
    (
        "Molniya e = 0.74, from perigee",
        (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), 0.0),
    ),
    (
        "Molniya e = 0.74, from apogee",
        (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), math.pi),
    ),
]


def first_order(y0, offsets):
    """States (M, 6) and transition matrices (6, 6, M) of first-order propagation."""
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    return orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, offsets)


def compare(y0, offsets):
    """Position error (m) and relative transition-matrix error at every offset."""
    states, stm = first_order(y0, offsets)
    ref_states, ref_stm = integrate(y0, offsets)
    return position_error_m(states, ref_states), scaled_stm_error(y0, stm, ref_stm)


def horizon_scan(altitudes, inclinations, starts, offsets):
    """Offsets (s) where the position error first reaches each of LEVELS_M, inf if not
    within `offsets`: one row per start, `starts` rows per orbit, orbits in grid order."""
    rows = []
    for altitude in altitudes:
        for inclination in inclinations:
            y0 = kepler_to_cartesian(
                RE + altitude, SCAN_ECCENTRICITY, math.radians(inclination), 0.4, 0.0, 0.0
            )
            for path in paths_from_starts(y0, starts, offsets):
                states, _ = first_order(path[0], offsets)
                error = position_error_m(states, path[1:])
                crossings = [first_crossing(offsets, error, lv) for lv in LEVELS_M]
                rows.append([math.inf if t is None else t for t in crossings])
    return np.array(rows)


def print_scan(n_altitudes, n_inclinations, starts, points):
    altitudes = np.linspace(*SCAN_ALTITUDES_KM, n_altitudes)
    inclinations = np.linspace(0.0, 180.0, n_inclinations, endpoint=False)
    offsets = np.geomspace(1.0, SCAN_HORIZON, points)
    horizons = horizon_scan(altitudes, inclinations, starts, offsets)
    print(
        f"\nLEO scan, e = {SCAN_ECCENTRICITY}: {n_altitudes} altitudes "
        f"{altitudes[0]:.0f}-{altitudes[-1]:.0f} km x {n_inclinations} inclinations "
        f"{inclinations[0]:.0f}-{inclinations[-1]:.0f} deg x {starts} starts per revolution"
    )
    print("Offsets where the position error first reaches each level, over every orbit and start:")
    print(f"{'':<34} {level_columns()}")
    worst = horizons.argmin(axis=0) // starts
    for label, row in (
        ("worst", horizons.min(axis=0)),
        ("median", np.median(horizons, axis=0)),
    ):
        print(f"{label:<34} " + " ".join(f"{fmt_seconds(t):>16}" for t in row))
    for level, orbit in zip(LEVELS_M, worst):
        altitude = altitudes[orbit // n_inclinations]
        inclination = inclinations[orbit % n_inclinations]
        print(f"worst {fmt_level(level)}: {altitude:.0f} km, i = {inclination:.0f} deg")
    print(
        "The worst row bounds how long a first-order propagation of such an orbit stays "
        "within each level,\nthat is how often it has to be prepared again from a "
        "propagated state."
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_output_argument(parser)
    parser.add_argument("--points", type=int, default=160, help="offsets per orbit")
    parser.add_argument("--horizon", type=float, default=6 * 3600.0, help="last offset, s")
    parser.add_argument("--scan-altitudes", type=int, default=7, help="LEO scan altitudes")
    parser.add_argument("--scan-inclinations", type=int, default=12, help="LEO scan inclinations")
    parser.add_argument(
        "--scan-starts", type=int, default=24, help="LEO scan starts per revolution"
    )
    args = parser.parse_args(argv)

    samples = [t for t in SAMPLE_OFFSETS if t <= args.horizon]
    offsets = np.union1d(np.geomspace(1.0, args.horizon, args.points), samples)
    fig, (ax_pos, ax_stm) = plt.subplots(1, 2, figsize=(10, 4), sharex=True)
    print(
        "Position error of first-order propagation (prepare_cart_coefficients_cpp + "
        "evaluate_cart_taylor_cpp)\nagainst a DOP853 integration of the J2 equations "
        "(rtol 1e-12): where it first reaches each level, and its value at a few offsets.\n"
    )
    print(
        f"{'orbit':<34} {level_columns()}"
        + "".join(f"{'at ' + fmt_seconds(t):>11}" for t in samples)
    )
    growth = {}  # orbit label -> error at 60 s / error at 10 s
    for (label, elements), colour in zip(ORBITS, ("C0", "C3", "C2")):
        y0 = kepler_to_cartesian(*elements)
        pos_err, stm_err = compare(y0, offsets)
        if {10.0, 60.0} <= set(samples):
            growth[label] = pos_err[offsets == 60.0][0] / pos_err[offsets == 10.0][0]
        crossings = [first_crossing(offsets, pos_err, lv) for lv in LEVELS_M]
        print(
            f"{label:<34} "
            + " ".join(f"{fmt_time(t):>16}" for t in crossings)
            + "".join(f"{fmt_distance(pos_err[offsets == t][0]):>11}" for t in samples)
        )
        ax_pos.loglog(offsets, pos_err, color=colour, label=label)
        ax_stm.loglog(offsets, stm_err, color=colour, label=label)
        for t in crossings:
            if t is not None:
                ax_pos.plot(t, pos_err[np.searchsorted(offsets, t)], "o", color=colour, ms=3)

    if growth:
        ratios = ", ".join(f"{r:.0f}" for r in growth.values())
        print(
            f"\nThis is the expected error of a first-order expansion in time: over the first "
            f"minute it grows\nwith the square of the offset (from 10 s to 60 s it grows "
            f"{ratios} times; a square law gives 36),\nthen faster. It depends on how fast the "
            "state turns: near the perigee of an eccentric orbit\nit behaves like a LEO, near "
            "apogee it stays small for many minutes. For longer arcs, prepare\nagain from a "
            "propagated state, or use TaylorPropagator of a higher order (taylor_orders.py)."
        )
    draw_levels(ax_pos, LEVELS_M, offsets[0])
    ax_pos.set(
        xlabel="offset from epoch [s]",
        ylabel="position error [m]",
        title="First-order propagation vs DOP853 (rtol 1e-12)",
    )
    # The transition matrix mixes km, km/s, s and 1/s; in units of the initial radius r0
    # and speed v0 its blocks count alike, and the error is taken relative to its largest
    # entry (_j2_support.scaled_stm_error).
    ax_stm.set(
        xlabel="offset from epoch [s]",
        ylabel=r"$\max\,|D^{-1}(\Phi-\Phi_\mathrm{ref})D|\;/\;\max\,|D^{-1}\Phi_\mathrm{ref}D|$",
        title="Cartesian transition matrix, relative error",
    )
    ax_stm.text(
        0.02,
        0.97,
        r"$D = \mathrm{diag}(r_0, r_0, r_0, v_0, v_0, v_0)$: initial radius and speed",
        transform=ax_stm.transAxes,
        fontsize=8,
        va="top",
    )
    ax_pos.legend(fontsize=8, loc="lower right")
    for ax in (ax_pos, ax_stm):
        ax.grid(True, which="major", lw=0.4, alpha=0.5)
    fig.tight_layout()
    args.outdir.mkdir(parents=True, exist_ok=True)
    out = args.outdir / "accuracy.png"
    fig.savefig(out, dpi=90)
    print(f"figure: {out}")

    print_scan(args.scan_altitudes, args.scan_inclinations, args.scan_starts, args.points)


def level_columns():
    return " ".join(f"{'reaches ' + fmt_level(lv):>16}" for lv in LEVELS_M)


def fmt_distance(metres):
    if metres >= 1000:
        return f"{metres / 1000:.3g} km"
    return f"{metres:.3g} m" if metres >= 0.1 else f"{metres * 1000:.3g} mm"


def fmt_time(seconds):
    if seconds is None:
        return "never"
    return f"{seconds:.0f} s" if seconds < 600 else f"{seconds / 60:.0f} min"


def fmt_seconds(seconds):
    if math.isinf(seconds):
        return f"> {SCAN_HORIZON:.0f} s"
    return f"{seconds:.3g} s"


if __name__ == "__main__":
    main()
