"""The zonal field J2..J6 against J2 alone with orbfast.propagate: how far the orbits part,
and how accurate the J2..J6 propagation and its transition matrices are.

Run:  python examples/zonal_harmonics.py [--out DIR] [--quick] [--reference KIND]
      (needs the `examples` extra: scipy, matplotlib; with heyoka.py installed,
      pip install heyoka, the reference is heyoka's and the run takes seconds; about a
      minute without)

Three orbits: a 500 km LEO at i = 51.6 deg, a 700 km sun-synchronous orbit (i = 98.19 deg)
and a Molniya orbit (a = 26 554 km, e = 0.72, i = 63.4 deg, argument of perigee 270 deg).

1. The difference (figure zonal_harmonics.png): each orbit propagated over a week by
   orbfast.propagate under J2 alone (*orbfast.EARTH) and under EGM96's J2..J6
   (*orbfast.EARTH_ZONAL), and the distance between the two positions against time,
   printed after 1 hour, 1 day and 7 days beside the same distance in the tight
   integrations.
2. The check: the largest position error of the J2..J6 propagation over the week at tol
   1e-6 km against a tight integration of the same equations of motion, beside the
   J2-vs-J2..J6 distance, so that one sees the distance is the field's and not an error.
   The tight integration is heyoka.py's Taylor integrator in 80-bit long double at tol
   1e-19 when heyoka is installed, else SciPy's DOP853 at rtol 1e-13 (blind to errors
   below its own, some 10 µm over a day in the LEO); their accelerations
   are written apart from orbfast's (examples/_j2_support.py): heyoka's from the Legendre
   recurrence in z/r, DOP853's from the gradient of the potential with NumPy's Legendre
   polynomials.
3. Accuracy tables: the LEO over 1 day and the Molniya orbit over 3 days at tol 1e-3, 1e-6
   and 1e-8 km, outputs every 600 s, under J2..J6 and under J2 alone: steps, largest
   position error against the tight integration, error / (tol x steps) (the bound holds
   where it is at most 1) and return_info's error_estimate. Then the transition matrices
   at tol 1e-8 against the tight integration's variational equations, as the largest
   scaled difference max|dPhi| / max|Phi| over the outputs (positions scaled by the
   initial radius, velocities by the initial speed).

--quick shortens every span (hours instead of days) for a smoke test. The figure goes to
--out (default examples/output/, which git ignores); `--out docs/figures` regenerates the
documentation's.
"""

import argparse
import os
import time

import numpy as np
from _j2_support import (  # helpers beside this script
    RE,
    add_output_argument,
    fmt_length,
    heyoka_zonal_horner_equations,
    kepler_to_cartesian,
    scaled_stm_error,
    zonal_acceleration,
    zonal_gradient,
)

import orbfast

HOUR, DAY = 3600.0, 86400.0
J2_ONLY = orbfast.EARTH
ZONAL = orbfast.EARTH_ZONAL
MODELS = {"J2": J2_ONLY, "J2..J6": ZONAL}
REFERENCE_RTOL = 1e-13  # DOP853, without heyoka

# name: (label, classical elements: a (km), e, i, RAAN, argument of perigee, true anomaly
# (deg)).
ORBITS = {
    "leo": ("LEO 500 km, i 51.6°", (RE + 500.0, 0.001, 51.6, 20.0, 0.0, 60.0)),
    "sso": ("SSO 700 km, i 98.19°", (RE + 700.0, 0.001, 98.19, 0.0, 0.0, 0.0)),
    "molniya": ("Molniya e 0.72, i 63.4°", (26554.0, 0.72, 63.4, 0.0, 270.0, 0.0)),
}

# Spans (s) of each part, the full run and --quick's.
SPANS = {
    False: {"week": 7 * DAY, "marks": (HOUR, DAY, 7 * DAY), "leo": DAY, "molniya": 3 * DAY},
    True: {"week": 0.25 * DAY, "marks": (HOUR, 0.25 * DAY), "leo": 0.1 * DAY, "molniya": 0.5 * DAY},
}
FIGURE_STEP = 300.0  # s between the outputs of parts 1 and 2
TABLE_STEP = 600.0  # s between the outputs of part 3
TOLS = (1e-3, 1e-6, 1e-8)  # km


def orbit_state(name):
    a, e, i, raan, argp, nu = ORBITS[name][1]
    return kepler_to_cartesian(a, e, *np.radians([i, raan, argp, nu]))


def length(km):
    return fmt_length(km).replace(" um", " µm")


def span_text(seconds):
    if seconds < DAY:
        return f"{seconds / HOUR:g} h"
    days = seconds / DAY
    return f"{days:g} day" + ("" if days == 1 else "s")


def tol_text(tol):
    """1e-06 as 1e-6."""
    mantissa, exponent = f"{tol:.0e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def distance(a, b):
    """Distance between the positions of two state arrays (M, 6), per output."""
    return np.linalg.norm(a[:, :3] - b[:, :3], axis=1)


# --- the tight integration ---------------------------------------------------------------


class HeyokaReference:
    """heyoka.py's Taylor integrator in 80-bit long double at tol 1e-19, one integrator
    of each model for the states and one with the variational equations, compiled once."""

    name = "heyoka.py Taylor integrator, 80-bit long double, tol 1e-19"

    def __init__(self):
        import heyoka as hy

        self.hy = hy
        self.cache = {}

    def _integrator(self, body, variational):
        key = (body, variational)
        if key not in self.cache:
            hy = self.hy
            equations = heyoka_zonal_horner_equations(*body)
            if variational:
                equations = hy.var_ode_sys(equations, hy.var_args.vars, order=1)
            self.cache[key] = hy.taylor_adaptive(
                equations,
                np.zeros(6, dtype=np.longdouble),
                tol=np.longdouble(1e-19),
                fp_type=np.longdouble,
                compact_mode=variational,  # the 42 equations compile in seconds so
            )
        return self.cache[key]

    def _run(self, body, y0, grid, variational):
        ta = self._integrator(body, variational)
        ta.time = np.longdouble(0.0)
        ta.state[:6] = np.asarray(y0, dtype=np.longdouble)
        if variational:
            ta.state[6:] = np.eye(6, dtype=np.longdouble).ravel()
        outcome, *_, out = ta.propagate_grid(np.asarray(grid, dtype=np.longdouble))
        if outcome != self.hy.taylor_outcome.time_limit:
            raise RuntimeError(f"heyoka stopped: {outcome}")
        return out.astype(float)

    def states(self, body, y0, grid):
        return self._run(body, y0, grid, False)[:, :6]

    def stm(self, body, y0, grid):
        # Component i's first derivatives follow the state, row by row: Phi[i, j].
        out = self._run(body, y0, grid, True)
        return out[:, 6:].reshape(-1, 6, 6).transpose(1, 2, 0).copy()


class ScipyReference:
    """SciPy's DOP853 at REFERENCE_RTOL with the NumPy acceleration; the transition
    matrices from the 6x6 variational equations on the complex-step gradient."""

    name = f"SciPy DOP853, rtol {REFERENCE_RTOL:g}"

    @staticmethod
    def _solve(rhs, s0, grid):
        from scipy.integrate import solve_ivp

        sol = solve_ivp(
            rhs,
            (0.0, grid[-1]),
            s0,
            method="DOP853",
            t_eval=grid,
            rtol=REFERENCE_RTOL,
            atol=1e-15,
        )
        if not sol.success:
            raise RuntimeError(sol.message)
        return sol.y.T.copy()

    def states(self, body, y0, grid):
        def rhs(t, s):
            return np.concatenate([s[3:], zonal_acceleration(s[:3], *body)])

        return self._solve(rhs, np.asarray(y0, dtype=float), grid)

    def stm(self, body, y0, grid):
        def rhs(t, s):
            acc = zonal_acceleration(s[:3], *body)
            grad = zonal_gradient(s[:3], *body)
            phi = s[6:].reshape(6, 6)
            dphi = np.concatenate([phi[3:], grad @ phi[:3]])
            return np.concatenate([s[3:6], acc, dphi.ravel()])

        s0 = np.concatenate([np.asarray(y0, dtype=float), np.eye(6).ravel()])
        out = self._solve(rhs, s0, grid)
        return out[:, 6:].reshape(-1, 6, 6).transpose(1, 2, 0).copy()


def reference(kind):
    """The tight integration asked for: heyoka's when it is installed (auto)."""
    if kind in ("auto", "heyoka"):
        try:
            return HeyokaReference()
        except ImportError:
            if kind == "heyoka":
                raise SystemExit("heyoka is not installed (pip install heyoka)") from None
    return ScipyReference()


# --- 1 and 2: the difference and the check ------------------------------------------------


def as_body(model):
    """(J, Re, mu) of a model, J = (J2, ..., Jn) a tuple even for J2 alone, for the
    references."""
    j, re, mu = model
    return (tuple(np.atleast_1d(j).tolist()), re, mu)


def week(args, ref, plt):
    """Propagate every orbit over the week under both models; print the distance and the
    check; draw the figure."""
    span = SPANS[args.quick]["week"]
    marks = SPANS[args.quick]["marks"]
    grid = np.arange(0.0, span + FIGURE_STEP / 2, FIGURE_STEP)
    at = [int(np.searchsorted(grid, m)) for m in marks]
    tol = 1e-6
    rows, curves = [], {}
    for name in ORBITS:
        y0 = orbit_state(name)
        j2 = orbfast.propagate(y0, grid, *J2_ONLY, tol=tol)[0]
        zonal, _, info = orbfast.propagate(y0, grid, *ZONAL, tol=tol, return_info=True)
        ref_j2 = ref.states(as_body(J2_ONLY), y0, grid)
        ref_zonal = ref.states(as_body(ZONAL), y0, grid)
        apart, ref_apart = distance(zonal, j2), distance(ref_zonal, ref_j2)
        error = distance(zonal, ref_zonal).max()
        rows.append((name, apart, ref_apart, error, info))
        curves[name] = apart

    print(
        f"## J2..J6 against J2 alone over {span_text(span)} (outputs every {FIGURE_STEP:g} s, "
        f"tol {tol_text(tol)} km)\n"
    )
    print("Distance |r_J2..J6 - r_J2| from orbfast.propagate (tight integrations in brackets):\n")
    print("| orbit |" + "".join(f" after {span_text(m)} |" for m in marks))
    print("|---|" + "---:|" * len(marks))
    for name, apart, ref_apart, _, _ in rows:
        cells = "".join(f" {length(apart[k])} ({length(ref_apart[k])}) |" for k in at)
        print(f"| {ORBITS[name][0]} |{cells}")

    print(
        f"\nThe J2..J6 propagation against the tight integration of J2..J6, largest over "
        f"{span_text(span)}:\n"
    )
    print(
        "| orbit | steps | position error | error / (tol x steps) | error_estimate | "
        "largest J2..J6 - J2 distance |"
    )
    print("|---|---:|---:|---:|---:|---:|")
    for name, apart, _, error, info in rows:
        print(
            f"| {ORBITS[name][0]} | {info['steps']:,} | {length(error)} | "
            f"{error / (tol * info['steps']):.2g} | {length(info['error_estimate'])} | "
            f"{length(apart.max())} |"
        )

    fig, ax = plt.subplots(figsize=(7, 4.2))
    for k, (name, apart) in enumerate(curves.items()):
        ax.semilogy(grid[1:] / DAY, apart[1:], color=f"C{k}", lw=1, label=ORBITS[name][0])
    ax.set_xlabel("time from epoch [days]")
    ax.set_ylabel("|r_J2..J6 - r_J2| [km]")
    ax.set_title(
        "Position difference, EGM96 J2..J6 against J2 alone (orbfast.propagate)", fontsize=10
    )
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=9)
    fig.tight_layout()
    out = args.outdir / "zonal_harmonics.png"
    fig.savefig(out, dpi=90)
    print(f"\nFigure: {out}")


# --- 3: accuracy at three tolerances, and the transition matrices -------------------------


def accuracy(args, ref):
    spans = SPANS[args.quick]
    cases = [(name, spans[name]) for name in ("leo", "molniya")]
    print(f"\n## Accuracy at three tolerances (outputs every {TABLE_STEP:g} s)\n")
    ratios, stm_rows = [], []
    for model_name in ("J2..J6", "J2"):
        model = MODELS[model_name]
        print(f"Under {model_name}:\n")
        print(
            "| orbit, span | tol (km) | steps | position error | error / (tol x steps) | "
            "error_estimate |"
        )
        print("|---|---:|---:|---:|---:|---:|")
        for name, span in cases:
            y0 = orbit_state(name)
            grid = np.arange(0.0, span + TABLE_STEP / 2, TABLE_STEP)
            ref_states = ref.states(as_body(model), y0, grid)
            for tol in TOLS:
                states, stm, info = orbfast.propagate(y0, grid, *model, tol=tol, return_info=True)
                error = distance(states, ref_states).max()
                ratio = error / (tol * info["steps"])
                ratios.append(ratio)
                print(
                    f"| {ORBITS[name][0]}, {span_text(span)} | {tol_text(tol)} | "
                    f"{info['steps']:,} | {length(error)} | {ratio:.2g} | "
                    f"{length(info['error_estimate'])} |"
                )
            stm_error = scaled_stm_error(y0, stm, ref.stm(as_body(model), y0, grid)).max()
            stm_rows.append((model_name, name, span, stm_error))
        print()
    print(f"error / (tol x steps) over every cell: {min(ratios):.2g} to {max(ratios):.2g}.\n")
    print(
        f"Transition matrices at tol {tol_text(TOLS[-1])} km against the variational "
        "equations, largest scaled difference max|dPhi| / max|Phi| over the outputs:\n"
    )
    print("| model | orbit, span | max\\|dPhi\\| / max\\|Phi\\| |")
    print("|---|---|---:|")
    for model_name, name, span, stm_error in stm_rows:
        print(f"| {model_name} | {ORBITS[name][0]}, {span_text(span)} | {stm_error:.2g} |")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add_output_argument(parser)
    parser.add_argument(
        "--quick", action="store_true", help="spans of hours, not days (a smoke test)"
    )
    parser.add_argument(
        "--reference",
        choices=("auto", "heyoka", "scipy"),
        default="auto",
        help="the tight integration: heyoka.py's when installed (auto), or SciPy's DOP853",
    )
    args = parser.parse_args(argv)

    import matplotlib

    matplotlib.use("Agg")  # headless: only files are written
    import matplotlib.pyplot as plt

    args.outdir.mkdir(parents=True, exist_ok=True)
    ref = reference(args.reference)
    start = time.perf_counter()
    print(
        f"Run of {time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, load average "
        f"{os.getloadavg()[0]:.2f}. Reference: {ref.name}. J2..J6: orbfast.EARTH_ZONAL "
        f"{ZONAL[0]}.\n"
    )
    week(args, ref, plt)
    accuracy(args, ref)
    print(
        f"\nThe run took {time.perf_counter() - start:.0f} s (load average at the end "
        f"{os.getloadavg()[0]:.2f})."
    )


if __name__ == "__main__":
    main()
