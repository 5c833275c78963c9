"""A typed catalogue job: every call annotated, checked by `mypy --strict` against the
stubs that `pip install .` puts beside the modules (the test suite does so), and run by
the documentation build.

Run:  python examples/typed_catalogue.py          (NumPy only)
      mypy --strict examples/typed_catalogue.py

A small catalogue of classical elements (three LEO orbits, one Molniya, one row that is
no ellipse), turned into Cartesian states, propagated over six hours with transition
matrices, statuses and the steps taken; each state's status named with orbfast.Status,
and the along-track uncertainty of the first state after six hours from a covariance
carried along its matrices.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

import orbfast

if TYPE_CHECKING:  # the dict's type exists in the stubs alone
    from orbfast import _PropagateManyInfo

F64 = npt.NDArray[np.float64]


def catalogue() -> F64:
    """Classical elements (a km, e, i, RAAN, argument of perigee, mean anomaly; rad)."""
    deg = np.pi / 180.0
    return np.array(
        [
            [6878.0, 0.001, 51.6 * deg, 0.3, 0.0, 1.0],
            [7078.0, 0.002, 98.2 * deg, 1.2, 0.5, 2.0],
            [6778.0, 0.0005, 28.5 * deg, 2.0, 1.0, 3.0],
            [26600.0, 0.74, 63.4 * deg, 4.7, 270.0 * deg, 0.0],
            [7000.0, 1.5, 0.5, 0.0, 0.0, 0.0],  # e >= 1: no ellipse, a row of NaN
        ]
    )


def main() -> None:
    J2, Re, mu = orbfast.EARTH
    states: F64 = orbfast.elements_to_cartesian(catalogue(), mu)
    t: F64 = np.linspace(0.0, 6 * 3600.0, 7)
    Y, PHI, status, info = orbfast.propagate_many(
        states, t, J2, Re, mu, transition=True, return_status=True, return_info=True
    )
    steps: npt.NDArray[np.uint64] = info["steps"]
    summary: _PropagateManyInfo = info
    for k, code in enumerate(status):
        named = orbfast.Status(int(code))
        print(f"state {k}: {named.name:<10} {int(steps[k]):4d} steps  {named.message}")
    print(f"worst estimated error: {np.nanmax(summary['error_estimate']) * 1e6:.2f} mm")

    P0: F64 = np.diag([0.1**2] * 3 + [1e-4**2] * 3)  # 100 m, 0.1 m/s
    P: F64 = orbfast.propagate_covariance(PHI[0], P0)
    P_rtn: F64 = orbfast.rtn_covariance(P, Y[0])
    along_track_m = float(np.sqrt(P_rtn[-1, 1, 1])) * 1e3
    print(f"state 0 along-track sigma after 6 h: {along_track_m:.0f} m")


if __name__ == "__main__":
    main()
