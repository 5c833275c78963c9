"""Every function of orbfast and derivfast called as a user would, for `mypy --strict`.

test_stubs.py type-checks this file against the installed stub packages and also runs
it, so every call the stubs accept is one the modules accept, and every result has the
type and shape the stubs and docstrings promise. The calls marked `type: ignore` are
mistakes the stubs must catch: mypy runs with --warn-unused-ignores, so a stub that
stops flagging one of them fails the check. Those passed to refused() also run, to show
that the module refuses them too; the block under TYPE_CHECKING holds the ones that
would fail at run time in other ways.
"""

from collections.abc import Callable
from typing import TYPE_CHECKING, assert_type

import numpy as np
from numpy.typing import NDArray

import derivfast
import orbfast

F64 = NDArray[np.float64]
J2, RE, MU = 1.08262668e-3, 6378.137, 398600.4418


def check(value: object, shape: tuple[int, ...]) -> None:
    assert isinstance(value, np.ndarray), type(value)
    assert value.dtype == np.float64 and value.shape == shape, (value.dtype, value.shape)


def refused(call: Callable[[], object]) -> None:
    """The call must fail argument conversion: the module refuses what the stubs refuse."""
    try:
        call()
    except TypeError:
        return
    raise AssertionError("the module accepted an argument that the stubs refuse")


def main() -> None:
    K = assert_type(orbfast.solve_kep_gen([1.0, 2.0], [0.1, 0.3], [0.0, -0.2]), F64)
    check(K, (2,))
    K = orbfast.solve_kep_gen(Lr=np.array([0.5]), p1=[0.1], p2=[0.0], tol=1e-12, max_iter=50)
    check(K, (1,))
    # Counts and orders take any integer, a NumPy one included, but never a float: the
    # modules refuse to truncate one, so the stubs must not admit it either (every float
    # has __int__, so SupportsInt would).
    check(orbfast.solve_kep_gen([0.5], [0.1], [0.0], max_iter=np.int64(50)), (1,))
    refused(lambda: orbfast.solve_kep_gen([0.5], [0.1], [0.0], max_iter=2.5))  # type: ignore[arg-type]

    y = np.array([[7000.0, 0.0, 0.0, 0.0, 5.3, 5.3], [7200.0, 10.0, 0.0, 0.0, 5.2, 5.4]])
    nu, q1, q2, p1, p2, L = orbfast.rv2geqoe(y, J2, RE, MU)
    for column in (nu, q1, q2, p1, p2, L):
        check(assert_type(column, F64), (2,))

    eq = np.column_stack([nu, q1, q2, p1, p2, L])
    rv, rpv = orbfast.geqoe2rv(eq, J2, RE, mu=MU)
    check(assert_type(rv, F64), (2, 3))
    check(assert_type(rpv, F64), (2, 3))

    check(assert_type(orbfast.get_pEqpY(y, J2, RE, MU), F64), (2, 6, 6))
    check(assert_type(orbfast.get_pYpEq(y=eq[0], J2=J2, Re=RE, mu=MU), F64), (1, 6, 6))

    handle = orbfast.prepare_taylor_coefficients_cpp(eq[0], J2, RE, MU, order=1)
    refused(lambda: orbfast.prepare_taylor_coefficients_cpp(eq[0], J2, RE, MU, order=1.0))  # type: ignore[arg-type]
    refused(lambda: orbfast.prepare_cart_coefficients_cpp(y[0], J2, RE, MU, order=1.0))  # type: ignore[arg-type]
    states, stm, coeffs = orbfast.evaluate_taylor_cpp(handle, [0.0, 30.0, 60.0])
    check(assert_type(states, F64), (3, 6))
    check(assert_type(stm, F64), (6, 6, 3))
    check(assert_type(coeffs, F64), (6, 1))

    cart_handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y[0], J2, RE, MU)
    check(assert_type(peq_py_0, F64), (6, 6))
    cart_states, cart_stm = orbfast.evaluate_cart_taylor_cpp(
        cart_handle, peq_py_0, tspan=np.linspace(0.0, 60.0, 4)
    )
    check(assert_type(cart_states, F64), (4, 6))
    check(assert_type(cart_stm, F64), (6, 6, 4))
    # Both preparations make the same kind of handle.
    orbfast.evaluate_taylor_cpp(cart_handle, [10.0])

    # propagate: states and matrices, and with return_info=True the dict of steps and
    # estimate too.
    grid = [-60.0, 0.0, 600.0]
    span_states, span_stm = orbfast.propagate(y[0], grid, J2, RE, MU)
    check(assert_type(span_states, F64), (3, 6))
    check(assert_type(span_stm, F64), (6, 6, 3))
    done: list[float] = []

    def report(fraction: float, total: float) -> None:
        done.append(fraction / total)

    _, _, info = orbfast.propagate(
        y[0], grid, J2, RE, MU, order=None, tol=1e-3, progress=report, return_info=True
    )
    assert_type(info, "orbfast._PropagateInfo")
    steps: int = info["steps"]
    estimate: float = info["error_estimate"]
    assert type(steps) is int and steps > 0 and type(estimate) is float and done[-1] == 1.0
    orbfast.propagate(y[0], grid, J2, RE, MU, order=np.int8(12), progress=False)
    refused(lambda: orbfast.propagate(y[0], grid, J2, RE, MU, order=12.0))  # type: ignore[call-overload]
    refused(lambda: orbfast.propagate(y[0], grid, J2, RE, MU, progress=3))  # type: ignore[call-overload]

    # propagate_many: the states alone, then PHI, status and the dict, each when asked for.
    check(assert_type(orbfast.propagate_many(y, grid, J2, RE, MU), F64), (2, 3, 6))
    Y, PHI = orbfast.propagate_many(y, grid, J2, RE, MU, transition=True)
    check(assert_type(PHI, F64), (2, 6, 6, 3))
    Y, status = orbfast.propagate_many(y, grid, J2, RE, MU, return_status=True, threads=1)
    assert_type(status, NDArray[np.int8])
    assert status.dtype == np.int8 and status.tolist() == [0, 0]
    Y, PHI, status, many = orbfast.propagate_many(
        y,
        grid,
        J2,
        RE,
        MU,
        None,
        1e-3,
        transition=True,
        threads=2,
        return_status=True,
        progress=report,
        return_info=True,
    )
    check(assert_type(Y, F64), (2, 3, 6))
    assert_type(many, "orbfast._PropagateManyInfo")
    assert_type(many["steps"], NDArray[np.uint64])
    assert many["steps"].dtype == np.uint64 and many["steps"].shape == (2,)
    check(assert_type(many["error_estimate"], F64), (2,))
    # A flag known only at run time: any of the results, narrowed before use.
    flagged = orbfast.propagate_many(y, grid, J2, RE, MU, transition=bool(len(grid)))
    assert isinstance(flagged, tuple) and len(flagged) == 2

    # One state and one time are grids of one.
    check(assert_type(orbfast.propagate_many(y[0], grid, J2, RE, MU), F64), (1, 3, 6))
    one_states, one_stm = orbfast.propagate(y[0], 600.0, J2, RE, MU)
    check(assert_type(one_stm, F64), (6, 6, 1))

    # The helpers: elements both ways, covariances, the RTN frame, statuses, the Earth.
    iss = [6778.0, 0.0005, 0.9, 0.0, 0.0, 0.0]
    iss_y = assert_type(orbfast.elements_to_cartesian(iss, MU), F64)
    check(iss_y, (1, 6))
    check(orbfast.elements_to_cartesian(np.array([iss, iss]), mu=MU, anomaly="true"), (2, 6))
    check(assert_type(orbfast.cartesian_to_elements(y, MU, "eccentric"), F64), (2, 6))
    check(orbfast.cartesian_to_elements(y[0], MU, anomaly="mean"), (1, 6))
    check(assert_type(orbfast.propagate_covariance(span_stm, np.eye(6)), F64), (3, 6, 6))
    check(orbfast.propagate_covariance(PHI=PHI, P0=np.array([np.eye(6)] * 2)), (2, 3, 6, 6))
    check(assert_type(orbfast.rtn_difference(span_states, span_states), F64), (3, 6))
    check(orbfast.rtn_difference(y=Y, y_ref=Y), (2, 3, 6))
    P_rtn = orbfast.rtn_covariance(orbfast.propagate_covariance(PHI, np.eye(6)), Y)
    check(assert_type(P_rtn, F64), (2, 3, 6, 6))
    check(orbfast.rtn_covariance(P=np.eye(6), y_ref=y[0]), (6, 6))
    code = assert_type(orbfast.Status(int(status[0])), orbfast.Status)
    assert code is orbfast.Status.PROPAGATED and int(code) == 0
    meaning: str = orbfast.Status.NO_STEP.message
    assert meaning and bool((status == orbfast.Status.PROPAGATED).all())
    earth = assert_type(orbfast.EARTH, orbfast.Body)
    radius: float = earth.Re
    assert radius == RE and orbfast.Body(J2, RE, MU) == earth
    check(orbfast.propagate(y[0], grid, *orbfast.EARTH)[0], (3, 6))
    check(orbfast.propagate_many(y, grid, *orbfast.EARTH, transition=True)[1], (2, 6, 6, 3))
    zonal = assert_type(orbfast.EARTH_ZONAL, orbfast.ZonalBody)
    coefficients: tuple[float, ...] = zonal.J
    check(orbfast.propagate(y[0], grid, *zonal)[0], (3, 6))
    check(orbfast.propagate(y[0], grid, [J2, *coefficients[1:3]], RE, MU)[1], (6, 6, 3))
    check(orbfast.propagate_many(y, grid, np.array(coefficients), RE, MU), (2, 3, 6))

    check(assert_type(derivfast.derivatives_of_product([2.0, 3.0, 5.0]), F64), (2,))
    check(derivfast.derivatives_of_product([4.0]), (0,))
    one: float = derivfast.derivatives_of_product([2.0, 3.0, 5.0], do_one=True)
    assert one == 19.0
    one = derivfast.derivatives_of_product_wrt_param([2.0, 3.0], [1.0, 0.0], True)
    assert one == 3.0
    check(derivfast.derivatives_of_product_wrt_param([2.0, 3.0], [1.0, 0.0]), (1,))

    # The inverse of an empty series is the float 0.0 even in series mode, so the
    # series result has to be narrowed before it is used as an array.
    series = derivfast.derivatives_of_inverse([2.0, 1.0])
    assert_type(series, F64 | float)
    assert isinstance(series, np.ndarray) and series.shape == (2,)
    assert derivfast.derivatives_of_inverse([]) == 0.0
    one = derivfast.derivatives_of_inverse([2.0, 1.0], do_one=True)
    assert one == -0.25
    flag = bool(one)
    either = derivfast.derivatives_of_inverse_wrt_param([2.0, 1.0], [1.0, 0.0], do_one=flag)
    assert_type(either, F64 | float)
    assert isinstance(either, float)
    assert isinstance(derivfast.derivatives_of_inverse_wrt_param([2.0], [1.0]), np.ndarray)

    if TYPE_CHECKING:
        # The (handle, Jacobian) tuple is not a handle.
        orbfast.evaluate_cart_taylor_cpp(
            orbfast.prepare_cart_coefficients_cpp(y[0], J2, RE, MU),  # type: ignore[arg-type]
            peq_py_0,
            [0.0],
        )
        # Six elements, not five.
        a, b, c, d, e = orbfast.rv2geqoe(y, J2, RE, MU)  # type: ignore[misc]
        # Parameter names keep the case of the symbols.
        orbfast.get_pEqpY(y, J2, RE, MU=MU)  # type: ignore[call-arg]
        # return_info=True adds the dict: three results, not two.
        a2, b2 = orbfast.propagate(y[0], [60.0], J2, RE, MU, return_info=True)  # type: ignore[misc]
        # The dict has the keys it has.
        info["step"]  # type: ignore[typeddict-item]
        # The anomaly is one of three names.
        orbfast.elements_to_cartesian(iss, MU, anomaly="M")  # type: ignore[arg-type]
        # The Earth's constants are the three model parameters, no more.
        print(orbfast.EARTH.J3)  # type: ignore[attr-defined]
        # The zonal model goes to the span propagation only.
        orbfast.TaylorPropagator.from_cartesian(y[0], *orbfast.EARTH_ZONAL)  # type: ignore[arg-type]
        # A single value is a float, not an array.
        derivfast.derivatives_of_product([2.0, 3.0], do_one=True)[0]  # type: ignore[index]


if __name__ == "__main__":
    main()
