"""From classical elements to an uncertainty in the radial / along-track / cross-track
frame over a day, with the orbit helpers of orbfast: the 1-sigma axes of the position
uncertainty against time.

Run:  python examples/covariance_rtn.py [--out DIR] [--hours H] [--step S]
      (needs the `examples` extra for the figure: matplotlib)

An ISS-like orbit (a 6778 km, e 0.0005, i 51.64 deg) given as classical elements with the
mean anomaly, turned into a Cartesian state by orbfast.elements_to_cartesian, propagated
by orbfast.propagate with its transition matrices over --hours hours (24) to outputs every
--step seconds (300). An initial covariance of 100 m in each position component and
0.1 m/s in each velocity component is carried along the matrices
(orbfast.propagate_covariance) and turned into the RTN frame of the propagated orbit
(orbfast.rtn_covariance). Printed: the radial, along-track and cross-track sigmas and the
three semi-axes of the 1-sigma position ellipsoid (square roots of the eigenvalues of the
position block) every few hours, and how closely the largest semi-axis follows the
along-track sigma. The
figure, covariance_rtn.png, goes to --out (default examples/output/, which git ignores);
`--out docs/figures` regenerates the documentation's.
"""

import argparse
import math

import matplotlib

matplotlib.use("Agg")  # headless: only files are written
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from _j2_support import add_output_argument  # noqa: E402

import orbfast  # noqa: E402

ISS = (6778.0, 0.0005, math.radians(51.64), math.radians(30.0), math.radians(90.0), 0.0)
SIGMA_POSITION = 0.1  # km: 100 m
SIGMA_VELOCITY = 1e-4  # km/s: 0.1 m/s


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--hours", type=float, default=24.0, help="span (h), default 24")
    parser.add_argument("--step", type=float, default=300.0, help="output step (s), default 300")
    add_output_argument(parser)
    args = parser.parse_args(argv)

    y0 = orbfast.elements_to_cartesian(np.array(ISS), orbfast.EARTH.mu)[0]
    t = np.arange(0.0, args.hours * 3600.0 + args.step / 2, args.step)
    states, stm, info = orbfast.propagate(y0, t, *orbfast.EARTH, return_info=True)
    P0 = np.diag([SIGMA_POSITION**2] * 3 + [SIGMA_VELOCITY**2] * 3)
    P = orbfast.propagate_covariance(stm, P0)  # (M, 6, 6)
    P_rtn = orbfast.rtn_covariance(P, states)
    sigma = np.sqrt(np.diagonal(P_rtn, axis1=1, axis2=2))[:, :3] * 1e3  # m
    axes = np.sqrt(np.linalg.eigvalsh(P_rtn[:, :3, :3]))[:, ::-1] * 1e3  # m, largest first

    print(
        f"ISS-like orbit over {args.hours:g} h, outputs every {args.step:g} s: "
        f"{info['steps']} steps, estimated position error {info['error_estimate'] * 1e6:.2f} mm"
    )
    print(" hours   R sigma   T sigma   N sigma   ellipsoid 1-sigma axes (m)")
    every = max(1, int(round(4 * 3600.0 / args.step)))
    for k in range(0, len(t), every):
        print(
            f"{t[k] / 3600:6.1f} {sigma[k, 0]:9.1f} {sigma[k, 1]:9.1f} {sigma[k, 2]:9.1f}   "
            + "  ".join(f"{a:9.1f}" for a in axes[k])
        )
    lead = np.abs(axes[:, 0] - sigma[:, 1]) / axes[:, 0]
    print(
        f"the largest semi-axis is the along-track sigma within {lead[t > 3600.0].max():.2%} "
        "after the first hour (the ellipsoid stretches along the track); the other two "
        "differ from the radial and cross-track sigmas as the radial and along-track "
        "errors correlate"
    )

    args.outdir.mkdir(parents=True, exist_ok=True)
    out = args.outdir / "covariance_rtn.png"
    fig, ax = plt.subplots(figsize=(8, 4.5))
    hours = t / 3600.0
    for k, label in enumerate(("radial", "along-track", "cross-track")):
        ax.plot(hours, sigma[:, k], lw=1.5, label=f"{label} sigma")
    for k in range(3):  # largest, middle, smallest
        ax.plot(hours, axes[:, k], ":", lw=1.2, color="black", alpha=0.6 + 0.15 * k)
    ax.plot([], [], ":", color="black", label="ellipsoid 1-sigma semi-axes")
    ax.set_yscale("log")
    ax.set_xlabel("time from the epoch (h)")
    ax.set_ylabel("1-sigma position uncertainty (m)")
    ax.set_title("ISS-like orbit: 100 m, 0.1 m/s initial uncertainty, linear propagation")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(out, dpi=90)
    print(f"figure: {out}")


if __name__ == "__main__":
    main()
