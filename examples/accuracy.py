"""How far staged first-order propagation can be trusted: position and transition-matrix
error against a tight numerical integration, as a function of the time offset.

Run:  python examples/accuracy.py            (needs the `examples` extra: scipy, matplotlib)

For a 500 km LEO and a Molniya orbit (e = 0.74, started at perigee and at apogee) it
propagates the initial state with orbfast.prepare_cart_coefficients_cpp and
orbfast.evaluate_cart_taylor_cpp to offsets from 1 s to 6 h, integrates the Cartesian J2
equations of motion with their 6x6 variational equations (SciPy DOP853, rtol 1e-12), and
prints the offsets where the position error first reaches 1 m, 10 m and 1 km. The figure
goes to docs/figures/accuracy.png.
"""

import argparse
import math
from pathlib import Path

import matplotlib

matplotlib.use("Agg")  # headless: only files are written
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from j2_reference import (  # noqa: E402
    J2,
    MU,
    RE,
    integrate,
    kepler_to_cartesian,
    scaled_stm_error,
)

import orbfast  # noqa: E402

FIGURES = Path(__file__).resolve().parents[1] / "docs" / "figures"
LEVELS_M = (1.0, 10.0, 1000.0)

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


def first_crossing(offsets, error, level):
    """Offset where `error` first reaches `level`, interpolated in log-log; None if never."""
    above = np.nonzero(error >= level)[0]
    if len(above) == 0:
        return None
    k = above[0]
    if k == 0:
        return offsets[0]
    t0, t1, e0, e1 = offsets[k - 1], offsets[k], error[k - 1], error[k]
    f = math.log(level / e0) / math.log(e1 / e0)
    return math.exp(math.log(t0) + f * math.log(t1 / t0))


def compare(y0, offsets):
    """Position error (m) and relative transition-matrix error at every offset."""
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, offsets)
    ref_states, ref_stm = integrate(y0, offsets)
    pos_err = np.linalg.norm(states[:, :3] - ref_states[:, :3], axis=1) * 1e3
    stm_err = scaled_stm_error(y0, stm, ref_stm)
    return pos_err, stm_err


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--outdir", type=Path, default=FIGURES)
    parser.add_argument("--points", type=int, default=160, help="offsets per orbit")
    parser.add_argument("--horizon", type=float, default=6 * 3600.0, help="last offset, s")
    args = parser.parse_args(argv)

    offsets = np.geomspace(1.0, args.horizon, args.points)
    fig, (ax_pos, ax_stm) = plt.subplots(1, 2, figsize=(10, 4), sharex=True)
    print(f"{'orbit':<34} " + " ".join(f"{'reaches ' + fmt_level(lv):>16}" for lv in LEVELS_M))
    for (label, elements), colour in zip(ORBITS, ("C0", "C3", "C2")):
        y0 = kepler_to_cartesian(*elements)
        pos_err, stm_err = compare(y0, offsets)
        crossings = [first_crossing(offsets, pos_err, lv) for lv in LEVELS_M]
        print(f"{label:<34} " + " ".join(f"{fmt_time(t):>16}" for t in crossings))
        ax_pos.loglog(offsets, pos_err, color=colour, label=label)
        ax_stm.loglog(offsets, stm_err, color=colour, label=label)
        for t in crossings:
            if t is not None:
                ax_pos.plot(t, pos_err[np.searchsorted(offsets, t)], "o", color=colour, ms=3)

    for level in LEVELS_M:
        ax_pos.axhline(level, color="0.5", lw=0.8, ls="--")
        ax_pos.annotate(
            fmt_level(level),
            (offsets[0], level),
            textcoords="offset points",
            xytext=(2, 2),
            fontsize=8,
            color="0.35",
        )
    ax_pos.set(
        xlabel="offset from epoch [s]",
        ylabel="position error [m]",
        title="First-order propagation vs DOP853 (rtol 1e-12)",
    )
    ax_stm.set(
        xlabel="offset from epoch [s]",
        ylabel="relative error (scaled by r0, v0)",
        title="Cartesian transition matrix",
    )
    ax_pos.legend(fontsize=8, loc="lower right")
    for ax in (ax_pos, ax_stm):
        ax.grid(True, which="major", lw=0.4, alpha=0.5)
    fig.tight_layout()
    args.outdir.mkdir(parents=True, exist_ok=True)
    out = args.outdir / "accuracy.png"
    fig.savefig(out, dpi=90)
    print(f"figure: {out}")


def fmt_level(metres):
    return f"{metres / 1000:g} km" if metres >= 1000 else f"{metres:g} m"


def fmt_time(seconds):
    if seconds is None:
        return "never"
    return f"{seconds:.0f} s" if seconds < 600 else f"{seconds / 60:.0f} min"


if __name__ == "__main__":
    main()
