"""Linear covariance propagation with the Cartesian transition matrices, checked against a
Monte Carlo cloud propagated with the same function.

Run:  python examples/covariance.py          (needs the `examples` extra: matplotlib)

A LEO state with a Gaussian uncertainty (by default 1 km in each position axis, 1 m/s in
each velocity axis) is propagated two ways with orbfast.evaluate_cart_taylor_cpp:
- linearly: P(t) = Phi(t) P0 Phi(t)^T with the transition matrices of the nominal state;
- by Monte Carlo: 10^4 samples of the initial distribution, each prepared and propagated
  on its own, and their sample covariance taken at every offset.
Both use the same propagator, so their difference measures how linear its flow is over the
uncertainty, not how close it is to the true motion (see examples/accuracy.py for that).
The figure, covariance.png, goes to the folder given by --out (default examples/output/,
which git ignores; --out docs/figures regenerates the docs' figure). Its ellipses are the
linear covariance's 68.27 %, 95 % and 99.73 % regions in the along-track / radial plane:
a 2-D Gaussian puts that share of its samples within 1.515, 2.448 and 3.439 sigma
(Mahalanobis radius), not within 1, 2 and 3 sigma, which hold only 39 %, 86 % and 99 %.
"""

import argparse
import math

import matplotlib

matplotlib.use("Agg")  # headless: only files are written
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from _j2_support import J2, MU, RE, add_output_argument, kepler_to_cartesian  # noqa: E402

import orbfast  # noqa: E402

CHI2_3DOF_99 = 11.344866730144373  # 99 % quantile of chi-square with 3 degrees of freedom
# Probabilities of the 1, 2 and 3 sigma intervals in one dimension, drawn as 2-D regions:
# a 2-D Gaussian has probability p within the Mahalanobis radius sqrt(-2 ln(1 - p)), the
# square root of chi-square's quantile with 2 degrees of freedom.
LEVELS_2D = (0.6827, 0.95, 0.9973)


def radius_2d(p):
    """Mahalanobis radius of the 2-D Gaussian region holding probability p."""
    return math.sqrt(-2.0 * math.log1p(-p))


def propagate(y0, grid):
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
    return orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)


def rtn_basis(state):
    """Rows: radial, along-track (transverse), cross-track unit vectors of a state."""
    r, v = state[:3], state[3:]
    R = r / np.linalg.norm(r)
    N = np.cross(r, v)
    N /= np.linalg.norm(N)
    return np.array([R, np.cross(N, R), N])


def along_radial_covariance(state, P):
    """The position covariance of P (6, 6) in the along-track / radial plane of `state`,
    (2, 2), along-track first."""
    B = rtn_basis(state)
    return (B @ P[:3, :3] @ B.T)[np.ix_([1, 0], [1, 0])]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_output_argument(parser)
    parser.add_argument("--samples", type=int, default=10_000)
    parser.add_argument("--horizon", type=float, default=600.0, help="last offset, s")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--sigma-r", type=float, default=1.0, help="per axis, km")
    parser.add_argument("--sigma-v", type=float, default=1e-3, help="per axis, km/s")
    args = parser.parse_args(argv)

    y0 = kepler_to_cartesian(6878.137, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
    grid = np.linspace(0.0, args.horizon, 11)
    P0 = np.diag([args.sigma_r**2] * 3 + [args.sigma_v**2] * 3)

    nominal, stm = propagate(y0, grid)
    # P(t_k) = Phi_k P0 Phi_k^T, with Phi_k = stm[:, :, k].
    P_lin = np.einsum("ijk,jl,mlk->kim", stm, P0, stm)

    rng = np.random.default_rng(args.seed)
    samples = rng.multivariate_normal(y0, P0, size=args.samples)
    cloud = np.empty((args.samples, len(grid), 6))
    for n, y in enumerate(samples):
        cloud[n] = propagate(y, grid)[0]
    P_mc = np.array([np.cov(cloud[:, k, :], rowvar=False) for k in range(len(grid))])

    # Position sigmas in the radial / along-track / cross-track frame of the nominal state.
    sig_lin, sig_mc = np.empty((len(grid), 3)), np.empty((len(grid), 3))
    for k in range(len(grid)):
        B = rtn_basis(nominal[k])
        sig_lin[k] = np.sqrt(np.diag(B @ P_lin[k][:3, :3] @ B.T))
        sig_mc[k] = np.sqrt(np.diag(B @ P_mc[k][:3, :3] @ B.T))

    # The same linear propagation applied to the samples' own initial covariance takes
    # the sampling noise out of the comparison, leaving the nonlinearity.
    P0_mc = np.cov(samples, rowvar=False)
    P_lin_mc = np.einsum("ijk,jl,mlk->kim", stm, P0_mc, stm)
    pos_sig = lambda P: np.sqrt(np.diagonal(P, axis1=1, axis2=2)[:, :3])  # noqa: E731
    worst_same = np.abs(pos_sig(P_mc) / pos_sig(P_lin_mc) - 1.0).max()
    # Each sample against its own linear prediction nominal + Phi (y - y0).
    linear_pred = nominal[None, :, :] + np.einsum("ijk,nj->nki", stm, samples - y0)
    residual = np.linalg.norm(cloud[:, -1, :3] - linear_pred[:, -1, :3], axis=1)

    # Share of samples inside the linear 99 % position ellipsoid at the last offset.
    d = cloud[:, -1, :3] - nominal[-1, :3]
    m2 = np.einsum("ni,ij,nj->n", d, np.linalg.inv(P_lin[-1][:3, :3]), d)
    inside = np.mean(m2 <= CHI2_3DOF_99)
    bias = np.linalg.norm((cloud[:, -1, :3] - linear_pred[:, -1, :3]).mean(axis=0))

    # Share of the samples inside the linear 2-D regions drawn in the figure: the
    # along-track / radial plane of the nominal state at the last offset.
    plane = (cloud[:, -1, :3] - nominal[-1, :3]) @ rtn_basis(nominal[-1]).T[:, [1, 0]]
    C2 = along_radial_covariance(nominal[-1], P_lin[-1])
    m2_2d = np.einsum("ni,ij,nj->n", plane, np.linalg.inv(C2), plane)
    inside_2d = [np.mean(m2_2d <= radius_2d(p) ** 2) for p in LEVELS_2D]

    print(
        f"{args.samples} samples of a Gaussian initial uncertainty, sigma {args.sigma_r:g} km "
        f"per position axis and {args.sigma_v * 1e3:g} m/s per velocity axis,\npropagated "
        f"to {grid[-1]:.0f} s linearly (P = Phi P0 Phi^T) and one by one (Monte Carlo), "
        "with evaluate_cart_taylor_cpp.\n"
    )
    print("Position sigmas in the radial / along-track / cross-track frame, linear / Monte Carlo:")
    print(f"{'dt [s]':>7} {'radial [km]':>22} {'along-track [km]':>22} {'cross-track [km]':>22}")
    for k, t in enumerate(grid):
        cols = " ".join(f"{sig_lin[k, i]:10.4f} /{sig_mc[k, i]:10.4f}" for i in range(3))
        print(f"{t:7.0f} {cols}")
    worst = np.abs(sig_mc / sig_lin - 1.0).max()
    sampling = 1 / math.sqrt(2 * args.samples)
    print(
        f"\nlargest relative difference of a position sigma: {worst:.2%} "
        f"(sampling error of a sigma from {args.samples} samples ~ {sampling:.1%})"
    )
    print(
        f"same, against the samples' own initial covariance propagated linearly: {worst_same:.1e}"
    )
    print(
        f"sample minus its linear prediction at {grid[-1]:.0f} s: median "
        f"{np.median(residual) * 1e3:.1f} m, largest {residual.max() * 1e3:.1f} m"
    )
    print(
        f"mean of the samples' departures from their linear predictions at "
        f"{grid[-1]:.0f} s: {bias * 1e3:.2f} m"
    )
    print(f"samples inside the linear 99 % position ellipsoid at {grid[-1]:.0f} s: {inside:.2%}")
    print(
        "samples inside the linear 2-D "
        + " / ".join(f"{p:.4g} %" for p in np.multiply(LEVELS_2D, 100))
        + " regions (along-track / radial plane, the figure's ellipses): "
        + " / ".join(f"{share:.2%}" for share in inside_2d)
    )
    print(
        "\nWhere the flow is linear over the uncertainty, the sigmas differ by no more than "
        "a few sampling\nerrors and the shares inside the linear regions are their "
        "probabilities. Propagating the\nsamples' own initial covariance linearly takes the "
        "sampling error out: what differs then, and\nthe samples' departures from their "
        "linear predictions (metres, against sigmas of a kilometre),\nis the flow's "
        "nonlinearity."
    )

    plot(args.outdir / "covariance.png", grid, nominal, P_lin, cloud, sig_lin, sig_mc)


def plot(out, grid, nominal, P_lin, cloud, sig_lin, sig_mc):
    fig, (ax_cloud, ax_sig) = plt.subplots(1, 2, figsize=(10, 4.8))
    B = rtn_basis(nominal[-1])
    pts = (cloud[:, -1, :3] - nominal[-1, :3]) @ B.T  # RTN offsets, km
    ax_cloud.scatter(
        pts[:, 1], pts[:, 0], s=0.5, color="C0", linewidths=0, label="Monte Carlo samples"
    )
    # Regions of the linear covariance in the along-track / radial plane.
    w, V = np.linalg.eigh(along_radial_covariance(nominal[-1], P_lin[-1]))
    angle = np.linspace(0.0, 2 * math.pi, 200)
    circle = np.array([np.cos(angle), np.sin(angle)])
    for p, ls in zip(LEVELS_2D, ("-", "--", ":")):
        e = V @ (radius_2d(p) * np.sqrt(w)[:, None] * circle)
        label = f"linear, 2-D {p * 100:.4g} % region ({radius_2d(p):.3f} $\\sigma$)"
        ax_cloud.plot(e[0], e[1], color="C3", lw=1.1, ls=ls, label=label)
    ax_cloud.set_aspect("equal", adjustable="datalim")
    ax_cloud.set(
        xlabel="along-track [km]",
        ylabel="radial [km]",
        title=f"Position spread at {grid[-1]:.0f} s",
    )
    ax_cloud.legend(
        fontsize=7.5, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=2, markerscale=6
    )

    names = ("radial", "along-track", "cross-track")
    for i, colour in zip(range(3), ("C0", "C1", "C2")):
        ax_sig.plot(grid, sig_lin[:, i], color=colour, label=f"{names[i]}, linear")
        ax_sig.plot(
            grid,
            sig_mc[:, i],
            "o",
            color=colour,
            ms=4,
            mfc="none",
            label=f"{names[i]}, Monte Carlo",
        )
    ax_sig.set(
        xlabel="offset from epoch [s]",
        ylabel="1-sigma position [km]",
        title="Linear vs Monte Carlo sigma",
    )
    ax_sig.legend(fontsize=8, ncol=1)
    for ax in (ax_cloud, ax_sig):
        ax.grid(True, lw=0.4, alpha=0.5)
    fig.tight_layout()
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(out, dpi=90)
    print(f"figure: {out}")


if __name__ == "__main__":
    main()
