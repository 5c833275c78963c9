"""The main paths of orbfast and derivfast, successful and failing, for a Valgrind run.

    PYTHONPATH=tests:examples python tools/valgrind_driver.py [ROUNDS] [--leak-a-handle]
        [--leak-a-propagator] [--read-unwritten]

Every function is called on its successful path and on its error paths, and every value
of every result is read; coefficient handles are prepared, evaluated (also with errors)
and dropped; TaylorPropagators of several orders are built from both kinds of state,
evaluated every way (also with no offsets and past the horizon), refused, pickled and
dropped; propagate and propagate_many cover short spans of both signs, on one and on
several worker threads, with states that fail among them (not bound, falling into the
centre, spans refused as too long), with progress reports and return_info's second
propagation, stopped by a progress callable that raises, and with every refusal. The
flags are controls for tools/valgrind_check.sh, showing that its checks do see a lost
record and an unwritten value: --leak-a-handle never releases one extra handle,
--leak-a-propagator one extra propagator, --read-unwritten reads an array nobody wrote.
"""

import ctypes
import pickle
import sys
import warnings

import numpy as np

# The test suite's shared states and model (tests/support.py).
from support import (
    DEGENERATE_STATES,
    EARTH,
    FALLS_IN,
    FAR_OFFSET,
    LEO,
    NAMED_ORBITS,
    STUCK_EQ,
    kepler_to_cartesian,
)

import derivfast
import orbfast


def use(result):
    """Read every value of a result where Memcheck watches: NumPy's sort branches on each
    one, so a value the call left unwritten is reported as uninitialised."""
    if isinstance(result, tuple):
        for item in result:
            use(item)
    elif isinstance(result, (np.ndarray, float)):
        np.sort(np.ravel(result))
    return result


def failing(func, *args, **kwargs):
    try:
        func(*args, **kwargs)
    except (RuntimeError, TypeError, ValueError):
        return
    raise AssertionError(f"{func.__name__} did not fail")


def propagators(leo, eq):
    Propagator = orbfast.TaylorPropagator
    grid = np.linspace(-900.0, 900.0, 7)
    for order in (1, 8, 16):
        prop = Propagator(eq[order % len(eq)], *EARTH, order=order)
        use(prop.evaluate(grid))
        use(prop.evaluate([]))
        use(prop.evaluate_cartesian(grid))
        use(prop.error_estimate(grid))
        use(prop.coefficients)
        use(pickle.loads(pickle.dumps(prop, order % 6)).evaluate(grid))
        repr(prop)
    first = Propagator.from_cartesian(leo, *EARTH, order=1)
    use(first.evaluate_cartesian(grid))
    use(first.evaluate_cartesian([]))
    use(first.error_estimate([0.0, FAR_OFFSET]))  # infinite where it fails
    use(first.evaluate_cartesian([0.0, FAR_OFFSET]))  # a row of NaN where it fails
    # A batch large enough for the Cartesian polynomial, reaching past its window.
    use(
        Propagator.from_cartesian(leo, *EARTH, order=8).evaluate_cartesian(
            np.linspace(-2e3, 2e3, 600)
        )
    )
    use(Propagator.from_cartesian(leo.tolist(), *EARTH, order=12).evaluate_cartesian(grid))
    failing(Propagator, eq[0], *EARTH, order=17)
    failing(Propagator, eq[0], *EARTH, order=2.0)
    failing(Propagator, STUCK_EQ, *EARTH)
    failing(Propagator.from_cartesian, leo[:5], *EARTH)
    failing(Propagator.from_cartesian, leo, None, *EARTH[1:])
    failing(prop.evaluate, [[1.0]])
    failing(prop.error_estimate, "dt")
    fresh = Propagator.__new__(Propagator)
    failing(fresh.__setstate__, (2,) + prop.__getstate__()[1:])
    failing(fresh.evaluate, grid)


class Stopped(Exception):
    pass


def stop(done, total):
    raise Stopped()


def spans(states):
    leo = states[0]
    grid = [-600.0, 0.0, 60.0, 1800.0, 60.0]
    reports = []

    def report(done, total):
        reports.append(done)

    use(orbfast.propagate(leo, grid, *EARTH))
    use(orbfast.propagate(states[1].tolist(), grid[::-1], *EARTH, order=3, tol=1e-3))
    use(orbfast.propagate(states[2], [], *EARTH))
    states_, stm, info = orbfast.propagate(leo, grid, *EARTH, progress=report, return_info=True)
    use((states_, stm, info["error_estimate"]))
    use(orbfast.propagate_many(states, grid, *EARTH))
    use(
        orbfast.propagate_many(states, grid, *EARTH, transition=True, threads=2, return_status=True)
    )
    use(orbfast.propagate_many(states[:0], grid, *EARTH, transition=True))
    Y, PHI, info = orbfast.propagate_many(
        states, grid, *EARTH, transition=True, threads=2, progress=report, return_info=True
    )
    use((Y, PHI, info["steps"].astype(float), info["error_estimate"]))
    unbound = DEGENERATE_STATES["unbound"]
    catalogue = np.vstack([states, unbound, FALLS_IN, np.full(6, np.nan)])
    far = grid + [1200.0]  # FALLS_IN reaches the centre before it
    Y, PHI, status, info = orbfast.propagate_many(
        catalogue, far, *EARTH, transition=True, threads=3, return_status=True, return_info=True
    )
    use((Y, PHI, status.astype(float), info["steps"].astype(float), info["error_estimate"]))
    use(orbfast.propagate_many(states, [0.0, 1e308], *EARTH, return_status=True)[1].astype(float))
    # The zonal workers (degree 6 and 8), with and without matrices, one state and a catalogue.
    zonal = orbfast.EARTH_ZONAL
    use(orbfast.propagate(leo, grid, *zonal, return_info=True)[:2])
    use(orbfast.propagate_many(states, grid, *zonal, transition=True, threads=2))
    use(orbfast.propagate_many(states, grid, (*zonal.J, -3.5e-7, -2e-7), zonal.Re, zonal.mu))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        use(orbfast.propagate_many(catalogue, far, *EARTH))
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        try:  # refused once its results exist
            orbfast.propagate_many(catalogue, far, *EARTH, transition=True, threads=2)
        except RuntimeWarning:
            pass
        else:
            raise AssertionError("propagate_many did not warn")
    # Stopped by the progress callable at its first report, 50 ms in, while the workers
    # run (the spans are years long).
    for call in (
        lambda: orbfast.propagate(leo, [0.0, 5e7], *EARTH, progress=stop),
        lambda: orbfast.propagate_many(
            np.tile(states, (4, 1)), [0.0, 5e7], *EARTH, threads=3, progress=stop
        ),
    ):
        try:
            call()
        except Stopped:
            pass
        else:
            raise AssertionError("the progress callable did not stop the call")
    failing(orbfast.propagate, unbound, grid, *EARTH)
    failing(orbfast.propagate, FALLS_IN, far, *EARTH)
    failing(orbfast.propagate, leo, grid, *EARTH, tol=1e-30)
    failing(orbfast.propagate, leo, [1e308], *EARTH, return_info=True)
    failing(orbfast.propagate, leo[:5], grid, *EARTH)
    failing(orbfast.propagate, leo, [0.0, np.nan], *EARTH)
    failing(orbfast.propagate, leo, grid, *EARTH, order=0)
    failing(orbfast.propagate, leo, grid, *EARTH, progress="yes")
    failing(orbfast.propagate, leo, grid, EARTH[0], -1.0, EARTH[2])
    failing(orbfast.propagate_many, leo[:5], grid, *EARTH)
    failing(orbfast.propagate_many, states, grid, *EARTH, tol="x")
    failing(orbfast.propagate_many, states, grid, *EARTH, threads=0)
    failing(orbfast.propagate_many, states, grid, *EARTH, transition=np.ones(2))


def one_round(states, eq):
    leo = states[0]
    use(orbfast.solve_kep_gen(eq[:, 5], eq[:, 3], eq[:, 4]))
    failing(orbfast.solve_kep_gen, [1.0], [0.1, 0.2], [0.0])
    failing(orbfast.solve_kep_gen, [1.0], [0.1], [0.0], tol=0.0, max_iter=20)
    failing(orbfast.solve_kep_gen, "x", [0.1], [0.0])

    use(orbfast.rv2geqoe(states, *EARTH))
    use(orbfast.rv2geqoe(np.asfortranarray(states), *EARTH))
    misaligned = np.zeros(states.nbytes + 1, dtype=np.uint8)[1:].view(np.float64)
    misaligned[:] = states.ravel()
    use(orbfast.rv2geqoe(misaligned.reshape(states.shape), *EARTH))
    failing(orbfast.rv2geqoe, states[:, :5], *EARTH)
    use(orbfast.geqoe2rv(eq, *EARTH))
    failing(orbfast.geqoe2rv, STUCK_EQ, *EARTH)
    use(orbfast.get_pEqpY(states, *EARTH))
    failing(orbfast.get_pEqpY, np.ones((2, 3, 6)), *EARTH)
    use(orbfast.get_pYpEq(eq, *EARTH))
    failing(orbfast.get_pYpEq, eq, None, *EARTH[1:])

    h = orbfast.prepare_taylor_coefficients_cpp(eq[0], *EARTH)
    use(orbfast.evaluate_taylor_cpp(h, np.linspace(-600.0, 600.0, 5)))
    failing(orbfast.evaluate_taylor_cpp, h, [[1.0]])
    failing(orbfast.prepare_taylor_coefficients_cpp, eq[0], *EARTH, order=2)
    failing(orbfast.prepare_taylor_coefficients_cpp, eq, *EARTH)
    orbfast.prepare_taylor_coefficients_cpp(eq[1], *EARTH)  # dropped unevaluated
    h_cart, P = use(orbfast.prepare_cart_coefficients_cpp(leo, *EARTH))
    failing(orbfast.prepare_cart_coefficients_cpp, leo, *EARTH, order=3)
    use(orbfast.evaluate_cart_taylor_cpp(h_cart, P, [0.0, 30.0, 60.0]))
    use(orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), [10.0]))
    failing(orbfast.evaluate_cart_taylor_cpp, h_cart, P, [0.0, FAR_OFFSET])
    failing(orbfast.evaluate_cart_taylor_cpp, (h_cart, P), P, [0.0])
    failing(orbfast.evaluate_cart_taylor_cpp, h_cart, np.eye(5), [0.0])
    failing(orbfast.evaluate_taylor_cpp, None, [0.0])

    a = [2.0, 1.0, 0.5, 0.25, 0.125, 1.0]
    d = [1.0, 0.0, 0.5, 0.5, 1.0, 2.0]
    use(derivfast.derivatives_of_inverse(a[:5]))
    use(derivfast.derivatives_of_inverse(a[:3], do_one=True))
    failing(derivfast.derivatives_of_inverse, a)
    use(derivfast.derivatives_of_inverse_wrt_param(a[:5], d[:5]))
    failing(derivfast.derivatives_of_inverse_wrt_param, a[:2], d[:1])
    use(derivfast.derivatives_of_product(a))
    use(derivfast.derivatives_of_product([4.0]))
    failing(derivfast.derivatives_of_product, a + [1.0])
    use(derivfast.derivatives_of_product_wrt_param(a, d, do_one=True))
    failing(derivfast.derivatives_of_product_wrt_param, a, d, do_one="yes")

    propagators(leo, eq)
    spans(states)
    helpers(states)


def helpers(states):
    """The orbit helpers: element conversions of every anomaly kind (a row of NaN among
    them), covariances of both layouts, the RTN frame, and their refusals."""
    mu = EARTH[2]
    for anomaly in ("mean", "eccentric", "true"):
        elements = orbfast.cartesian_to_elements(states, mu, anomaly=anomaly)
        use(elements)
        use(orbfast.elements_to_cartesian(elements, mu, anomaly=anomaly))
    use(orbfast.elements_to_cartesian([7000.0, 1.5, 0.5, 0.0, 0.0, 0.0], mu))
    failing(orbfast.elements_to_cartesian, np.zeros(5), mu)
    failing(orbfast.cartesian_to_elements, states, mu, anomaly="M")
    grid = [0.0, 600.0, 3600.0]
    Y, PHI = orbfast.propagate_many(states, grid, *EARTH, transition=True)
    P0 = np.diag([1e-2] * 3 + [1e-8] * 3)
    use(orbfast.propagate_covariance(PHI[0], P0))
    P = orbfast.propagate_covariance(PHI, np.broadcast_to(P0, (len(states), 6, 6)))
    use(P)
    use(orbfast.rtn_covariance(P, Y))
    use(orbfast.rtn_difference(Y[:, 1:], Y[:, :-1]))
    failing(orbfast.propagate_covariance, PHI[0], np.eye(5))
    failing(orbfast.rtn_difference, Y, Y[0])
    use(int(orbfast.Status(1)))


def main(argv):
    rounds = int(next((x for x in argv if x.isdigit()), "3"))
    states = np.array(
        [LEO] + [kepler_to_cartesian(*NAMED_ORBITS[name]) for name in ("molniya", "geo")]
    )
    eq = np.column_stack(orbfast.rv2geqoe(states, *EARTH))
    for _ in range(rounds):
        one_round(states, eq)
    if "--leak-a-handle" in argv:
        lost = orbfast.prepare_taylor_coefficients_cpp(eq[2], *EARTH)
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(lost))
    if "--leak-a-propagator" in argv:
        lost = orbfast.TaylorPropagator(eq[1], *EARTH, order=5)
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(lost))
    if "--read-unwritten" in argv:
        use(np.empty(64))  # what a half-written result would look like
    print(f"valgrind driver: {rounds} rounds done")


if __name__ == "__main__":
    main(sys.argv[1:])
