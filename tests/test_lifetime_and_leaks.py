"""Coefficient-handle lifetime, and memory left behind by repeated calls.

Memory is read three ways: the interpreter's count of allocated object blocks (a Python
object leaked per call shows as one block per call), the bytes in use on the C heap (the
records, holders and NumPy data buffers live there; under AddressSanitizer its own
allocator statistics are used, and with PYTHONMALLOC=malloc they cover Python objects
too), and the resident set size of the process.

The soak makes KELVANE_SOAK_CALLS calls of every function (default 10^4), spread over
its successful path and each of its error paths; KELVANE_SOAK_CALLS=100000 is the long
run. The measured growth is printed (pytest -s shows it).
"""

import ctypes
import gc
import os
import pickle
import subprocess
import sys
import warnings

import numpy as np
import pytest
from support import (
    DEGENERATE_STATES,
    EARTH,
    FALLS_IN,
    FAR_OFFSET,
    HELPER_FUNCTIONS,
    LEO,
    LEO_EQ,
    SELF_CHECKING_FUNCTIONS,
    STUCK_EQ,
    assert_bitwise_equal,
    foreign_capsule,
    public_functions,
)

import derivfast
import orbfast

SOAK_CALLS = int(os.environ.get("KELVANE_SOAK_CALLS", "10000"))

_process = ctypes.CDLL(None)
_sanitizer_heap = getattr(_process, "__sanitizer_get_current_allocated_bytes", None)
UNDER_ASAN = _sanitizer_heap is not None


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        )
    ]


if UNDER_ASAN:
    _sanitizer_heap.restype = ctypes.c_size_t

    def heap_bytes():
        return _sanitizer_heap()
else:
    _mallinfo2 = _process.mallinfo2
    _mallinfo2.restype = _MallInfo2

    def heap_bytes():
        info = _mallinfo2()
        return info.uordblks + info.hblkhd


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def settled():
    gc.collect()
    return sys.getallocatedblocks(), heap_bytes(), rss_bytes()


def make_handle():
    return orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH)


def least_record_bytes():
    """The fewest bytes a record can take, whatever its layout: the values a handle alone
    gives back through the public functions, each a double."""
    states, stm, coeff = orbfast.evaluate_taylor_cpp(make_handle(), [0.0])
    values = (
        states.shape[1]  # the normalised initial state: the row at dt = 0
        + coeff.size
        - 1  # the rates (that of nu is always 0)
        + (stm.shape[0] - 1) * stm.shape[1]  # the rate Jacobian, rows 1-5 of a transition
        + len(EARTH)  # the model, with which the Cartesian evaluation converts
    )
    return values * states.itemsize


# A record is at least this large, so the checks below measure records: a list of handles
# must grow the heap by more than this per handle (which shows the records are seen at
# all), and releasing the list must give back all but a small fraction of it (which a
# record left behind by even one handle in eight would exceed).
RECORD_BYTES = least_record_bytes()
# Offsets of which the last one's Kepler solve does not converge.
FAILING_OFFSETS = [0.0, 60.0, FAR_OFFSET]

Propagator = orbfast.TaylorPropagator
PROPAGATOR_ORDER = 16


def least_propagator_bytes(order):
    """The fewest bytes the record of a propagator of this order can take, whatever its
    layout: the coefficient table it gives back, and a polynomial of that degree for
    each of the 30 entries of rows 1-5 of the transition matrix, each a double."""
    table = Propagator(LEO_EQ, *EARTH, order=order).coefficients
    return (table.size + 30 * order) * table.itemsize


PROPAGATOR_BYTES = least_propagator_bytes(PROPAGATOR_ORDER)


# --- handle lifetime ------------------------------------------------------------------


def evaluated(h):
    orbfast.evaluate_taylor_cpp(h, [0.0, 30.0])
    return h


def evaluated_cart(h):
    orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), [0.0, 30.0])
    return h


def after_errors(h):
    for call in (
        lambda: orbfast.evaluate_taylor_cpp(h, [[1.0]]),
        lambda: orbfast.evaluate_cart_taylor_cpp(h, np.eye(5), [1.0]),
        lambda: orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), FAILING_OFFSETS),
    ):
        with pytest.raises(RuntimeError):
            call()
    with pytest.raises(TypeError):
        orbfast.evaluate_taylor_cpp(h, object())
    return h


def make_propagator():
    return Propagator(LEO_EQ, *EARTH, order=PROPAGATOR_ORDER)


def propagator_used(prop):
    """Every evaluation, a failing one of each kind, the properties, and a pickled copy
    (which itself is dropped)."""
    prop.evaluate(FAILING_OFFSETS)
    prop.error_estimate(FAILING_OFFSETS)
    prop.evaluate_cartesian([0.0, 30.0])
    for call in (
        lambda: prop.evaluate([[1.0]]),
        lambda: prop.evaluate_cartesian(object()),
        lambda: prop.error_estimate("dt"),
    ):
        with pytest.raises((ValueError, TypeError)):
            call()
    repr(prop), prop.order, prop.coefficients
    pickle.loads(pickle.dumps(prop)).evaluate([1.0])
    return prop


def failing_far(prop):
    states, _ = prop.evaluate_cartesian(FAILING_OFFSETS)
    assert np.isnan(states[2]).all() and np.isfinite(states[:2]).all()
    return prop


# name -> (make one object, the fewest bytes of the record it holds)
LIFECYCLES = {
    "handle never evaluated": (make_handle, RECORD_BYTES),
    "handle evaluated": (lambda: evaluated(make_handle()), RECORD_BYTES),
    "handle evaluated in Cartesian form": (lambda: evaluated_cart(make_handle()), RECORD_BYTES),
    "handle after failed evaluations": (lambda: after_errors(make_handle()), RECORD_BYTES),
    "handle from the Cartesian preparation": (
        lambda: orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)[0],
        RECORD_BYTES,
    ),
    "propagator never evaluated": (make_propagator, PROPAGATOR_BYTES),
    "propagator used": (lambda: propagator_used(make_propagator()), PROPAGATOR_BYTES),
    "propagator from a Cartesian state, failing far out": (
        lambda: failing_far(Propagator.from_cartesian(LEO, *EARTH, order=1)),
        least_propagator_bytes(1),
    ),
    "propagator unpickled": (
        lambda: pickle.loads(pickle.dumps(make_propagator())),
        PROPAGATOR_BYTES,
    ),
}


@pytest.mark.parametrize("lifecycle", LIFECYCLES)
def test_record_is_freed_with_the_last_reference_to_its_object(lifecycle):
    make, least_bytes = LIFECYCLES[lifecycle]
    count = 1000
    make()
    blocks_left = []
    for _ in range(2):
        blocks0, heap0, _ = settled()
        held = [make() for _ in range(count)]
        _, heap1, _ = settled()
        assert heap1 - heap0 > count * least_bytes  # the records are really there ...
        del held
        blocks2, heap2, _ = settled()
        assert heap2 - heap0 < count * least_bytes // 8  # ... and gone with the list,
        blocks_left.append(blocks2 - blocks0)
    # ... and so are the objects and what they made: a leaked object leaves at least one
    # block in each round. The interpreter keeps a varying number of small blocks of its
    # own, up to a few hundred when a thousand live propagators each give a repr or a
    # pickle, more in the first round than later (none of them lost: Valgrind finds them
    # all reachable, and they do not add up over rounds).
    assert min(blocks_left) < count // 4, blocks_left


def test_a_handle_only_the_call_holds_lives_through_the_call():
    kept = make_handle()
    expected = orbfast.evaluate_taylor_cpp(kept, [0.0, 60.0, -60.0])
    _, heap0, _ = settled()
    for _ in range(200):
        got = orbfast.evaluate_taylor_cpp(make_handle(), [0.0, 60.0, -60.0])
        cart = orbfast.evaluate_cart_taylor_cpp(
            orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)[0], np.eye(6), [60.0]
        )
    for a, b in zip(got, expected):
        assert_bitwise_equal(a, b)
    assert cart[0].shape == (1, 6)
    del got, cart
    _, heap1, _ = settled()
    assert heap1 - heap0 < 200 * RECORD_BYTES // 8


class DroppingOffsets:
    """Offsets whose conversion, which runs inside the call, drops the caller's only
    reference to the handle being evaluated."""

    def __init__(self, handles, index):
        self.handles, self.index = handles, index

    def __array__(self, dtype=None, copy=None):
        self.handles[self.index] = None
        return np.array([10.0, 20.0])


@pytest.mark.parametrize("evaluate", ["GEqOE", "Cartesian"])
def test_dropping_every_reference_during_an_evaluation(evaluate):
    # Each call still completes with the same bits, and each record goes as soon as
    # its call returns.
    count = 200
    if evaluate == "GEqOE":

        def call(handle, dt):
            return orbfast.evaluate_taylor_cpp(handle, dt)
    else:

        def call(handle, dt):
            return orbfast.evaluate_cart_taylor_cpp(handle, np.eye(6), dt)

    expected = call(make_handle(), [10.0, 20.0])
    handles = [make_handle() for _ in range(count)]
    _, heap0, _ = settled()
    for i in range(count):
        got = call(handles[i], DroppingOffsets(handles, i))
        assert handles[i] is None
        for a, b in zip(got, expected):
            assert_bitwise_equal(a, b)
    del got
    _, heap1, _ = settled()
    assert heap0 - heap1 > count * RECORD_BYTES  # every record is gone


# --- repeated calls: every function, every error path ---------------------------------


def expect(exc_type, func, *args, **kwargs):
    def call():
        try:
            func(*args, **kwargs)
        except exc_type:
            return
        raise AssertionError(f"{func.__name__} did not raise {exc_type.__name__}")

    return call


def succeed(func, *args, **kwargs):
    return lambda: func(*args, **kwargs)


def unwarned(func, *args, **kwargs):
    """A call whose RuntimeWarning is ignored where it is given: a warning let through
    would be kept, each one, in the list pytest records them in."""

    def call():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            func(*args, **kwargs)

    return call


def warning_as_error(func, *args, **kwargs):
    """A call whose RuntimeWarning is made an error, raised after the results exist."""

    def call():
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            expect(RuntimeWarning, func, *args, **kwargs)()

    return call


class Stopped(Exception):
    pass


def soak_paths():
    """{function name: [(path, thunk)]}: the successful path and every error path."""
    h = make_handle()
    h_cart, P = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
    states = np.array([LEO, LEO * 1.1, LEO * 0.9])
    eq = np.column_stack(orbfast.rv2geqoe(states, *EARTH))
    stuck = np.vstack([eq, STUCK_EQ])
    other = foreign_capsule("SomethingElse")
    null = foreign_capsule("PreparedTaylorCoefficients")
    unbound = DEGENERATE_STATES["unbound"]
    # Each failure a status of its own: not bound, no step (on the way to 1200 s), and a
    # span refused as too long.
    failing = np.array([LEO, unbound, FALLS_IN, LEO * 0.9])
    failing_grid = [60.0, 1200.0]
    too_long = [0.0, 1e308]
    elements = orbfast.cartesian_to_elements(states, EARTH[2])
    odd_rows = np.array([[7000.0, 1.0, 0.0, 0.0, 0.0, 0.0], [np.nan] * 6, LEO])
    _, PHI = orbfast.propagate_many(states, [0.0, 60.0], *EARTH, transition=True)

    def quiet(done, total):
        pass

    def stop(done, total):
        raise Stopped()

    T = TypeError
    V = ValueError
    R = RuntimeError
    return {
        "solve_kep_gen": [
            ("ok", succeed(orbfast.solve_kep_gen, [1.0, 2.0, 3.0], [0.1, 0.2, 0.3], [0.0] * 3)),
            ("ok from ints", succeed(orbfast.solve_kep_gen, np.arange(3), [0, 0, 0], (0, 0, 0))),
            ("lengths", expect(R, orbfast.solve_kep_gen, [1.0], [0.1, 0.2], [0.0])),
            ("max_iter 0", expect(R, orbfast.solve_kep_gen, [1.0], [0.1], [0.0], max_iter=0)),
            (
                "no convergence",
                expect(R, orbfast.solve_kep_gen, [1.0], [0.1], [0.0], tol=0.0, max_iter=5),
            ),
            ("array type", expect(T, orbfast.solve_kep_gen, "abc", [0.1], [0.0])),
            ("int type", expect(T, orbfast.solve_kep_gen, [1.0], [0.1], [0.0], max_iter=1.5)),
        ],
        "rv2geqoe": [
            ("ok", succeed(orbfast.rv2geqoe, states, *EARTH)),
            ("ok Fortran order", succeed(orbfast.rv2geqoe, np.asfortranarray(states), *EARTH)),
            ("ok empty", succeed(orbfast.rv2geqoe, np.empty((0, 6)), *EARTH)),
            ("1-D shape", expect(R, orbfast.rv2geqoe, np.ones(5), *EARTH)),
            ("2-D shape", expect(R, orbfast.rv2geqoe, np.ones((2, 5)), *EARTH)),
            ("3-D shape", expect(R, orbfast.rv2geqoe, np.ones((1, 1, 6)), *EARTH)),
            ("double type", expect(T, orbfast.rv2geqoe, states, "J2", 1.0, 1.0)),
            ("array type", expect(T, orbfast.rv2geqoe, {"y": 1}, *EARTH)),
        ],
        "geqoe2rv": [
            ("ok", succeed(orbfast.geqoe2rv, eq, *EARTH)),
            ("shape", expect(R, orbfast.geqoe2rv, np.ones((2, 7)), *EARTH)),
            ("no convergence", expect(R, orbfast.geqoe2rv, stuck, *EARTH)),
            ("array type", expect(T, orbfast.geqoe2rv, [[1.0], [1.0, 2.0]], *EARTH)),
        ],
        "get_pEqpY": [
            ("ok", succeed(orbfast.get_pEqpY, states, *EARTH)),
            ("1-D shape", expect(R, orbfast.get_pEqpY, np.ones(7), *EARTH)),
            ("2-D shape", expect(R, orbfast.get_pEqpY, np.ones((3, 5)), *EARTH)),
            ("3-D shape", expect(R, orbfast.get_pEqpY, np.ones((2, 3, 6)), *EARTH)),
            ("double type", expect(T, orbfast.get_pEqpY, states, *EARTH[:2], None)),
        ],
        "get_pYpEq": [
            ("ok", succeed(orbfast.get_pYpEq, eq, *EARTH)),
            ("shape", expect(R, orbfast.get_pYpEq, np.ones((4, 5)), *EARTH)),
            ("no convergence", expect(R, orbfast.get_pYpEq, stuck, *EARTH)),
            ("array type", expect(T, orbfast.get_pYpEq, object(), *EARTH)),
        ],
        "prepare_taylor_coefficients_cpp": [
            ("ok", succeed(orbfast.prepare_taylor_coefficients_cpp, LEO_EQ, *EARTH)),
            ("shape", expect(R, orbfast.prepare_taylor_coefficients_cpp, eq, *EARTH)),
            ("order range", expect(R, orbfast.prepare_taylor_coefficients_cpp, LEO_EQ, *EARTH, 0)),
            ("order 2", expect(R, orbfast.prepare_taylor_coefficients_cpp, LEO_EQ, *EARTH, 2)),
            (
                "no convergence",
                expect(R, orbfast.prepare_taylor_coefficients_cpp, STUCK_EQ, *EARTH),
            ),
            ("int type", expect(T, orbfast.prepare_taylor_coefficients_cpp, LEO_EQ, *EARTH, 1.0)),
        ],
        "evaluate_taylor_cpp": [
            ("ok", succeed(orbfast.evaluate_taylor_cpp, h, [0.0, 60.0, 120.0])),
            ("ok Cartesian handle", succeed(orbfast.evaluate_taylor_cpp, h_cart, [60.0])),
            ("not a capsule", expect(ValueError, orbfast.evaluate_taylor_cpp, (h_cart, P), [1.0])),
            ("other capsule", expect(R, orbfast.evaluate_taylor_cpp, other, [1.0])),
            ("null capsule", expect(R, orbfast.evaluate_taylor_cpp, null, [1.0])),
            ("dt shape", expect(R, orbfast.evaluate_taylor_cpp, h, [[1.0]])),
            ("array type", expect(T, orbfast.evaluate_taylor_cpp, h, {1.0})),
        ],
        "prepare_cart_coefficients_cpp": [
            ("ok", succeed(orbfast.prepare_cart_coefficients_cpp, LEO, *EARTH)),
            ("shape", expect(R, orbfast.prepare_cart_coefficients_cpp, states, *EARTH)),
            # The order is refused after the (6, 6) result exists: it must go too.
            ("order range", expect(R, orbfast.prepare_cart_coefficients_cpp, LEO, *EARTH, 9)),
            ("order 3", expect(R, orbfast.prepare_cart_coefficients_cpp, LEO, *EARTH, 3)),
            ("int type", expect(T, orbfast.prepare_cart_coefficients_cpp, LEO, *EARTH, 2**40)),
        ],
        "evaluate_cart_taylor_cpp": [
            ("ok", succeed(orbfast.evaluate_cart_taylor_cpp, h_cart, P, [0.0, 60.0])),
            ("not a capsule", expect(ValueError, orbfast.evaluate_cart_taylor_cpp, None, P, [1.0])),
            ("other capsule", expect(R, orbfast.evaluate_cart_taylor_cpp, other, P, [1.0])),
            ("null capsule", expect(R, orbfast.evaluate_cart_taylor_cpp, null, P, [1.0])),
            ("peq shape", expect(R, orbfast.evaluate_cart_taylor_cpp, h, np.eye(5), [1.0])),
            ("tspan shape", expect(R, orbfast.evaluate_cart_taylor_cpp, h, P, np.ones((2, 1)))),
            (
                "no convergence",
                expect(R, orbfast.evaluate_cart_taylor_cpp, h_cart, P, FAILING_OFFSETS),
            ),
            ("array type", expect(T, orbfast.evaluate_cart_taylor_cpp, h, P, ["t"])),
        ],
        "propagate": [
            ("ok", succeed(orbfast.propagate, LEO, [-600.0, 0.0, 60.0, 3000.0], *EARTH)),
            ("ok empty", succeed(orbfast.propagate, LEO, [], *EARTH)),
            ("ok from lists", succeed(orbfast.propagate, list(LEO), [60, -60], *EARTH, order=3)),
            (
                "ok with progress and info",
                succeed(
                    orbfast.propagate, LEO, [-60.0, 600.0], *EARTH, progress=quiet, return_info=True
                ),
            ),
            (
                "stopped by progress",
                expect(Stopped, orbfast.propagate, LEO, [60.0], *EARTH, progress=stop),
            ),
            ("progress type", expect(T, orbfast.propagate, LEO, [60.0], *EARTH, progress=3)),
            ("Re value", expect(V, orbfast.propagate, LEO, [60.0], EARTH[0], -1.0, EARTH[2])),
            ("y0_cart shape", expect(V, orbfast.propagate, states, [60.0], *EARTH)),
            ("y0_cart type", expect(T, orbfast.propagate, {"y": 1}, [60.0], *EARTH)),
            ("t shape", expect(V, orbfast.propagate, LEO, [[60.0]], *EARTH)),
            ("t not finite", expect(V, orbfast.propagate, LEO, [60.0, np.nan], *EARTH)),
            ("mu type", expect(T, orbfast.propagate, LEO, [60.0], *EARTH[:2], None)),
            ("order range", expect(V, orbfast.propagate, LEO, [60.0], *EARTH, order=17)),
            ("tol", expect(V, orbfast.propagate, LEO, [60.0], *EARTH, tol=-1.0)),
            # Refused once its results exist: they must go too.
            ("not bound", expect(V, orbfast.propagate, unbound, [60.0, 120.0], *EARTH)),
            ("no step", expect(R, orbfast.propagate, LEO, [60.0], *EARTH, tol=1e-30)),
            ("falls in", expect(R, orbfast.propagate, FALLS_IN, failing_grid, *EARTH)),
            ("too long", expect(R, orbfast.propagate, LEO, too_long, *EARTH, return_info=True)),
        ],
        "propagate_many": [
            ("ok", succeed(orbfast.propagate_many, states, [-600.0, 0.0, 60.0], *EARTH)),
            (
                "ok with everything",
                succeed(
                    orbfast.propagate_many,
                    states,
                    [-600.0, 60.0],
                    *EARTH,
                    transition=True,
                    threads=2,
                    return_status=True,
                    progress=quiet,
                    return_info=True,
                ),
            ),
            ("ok empty", succeed(orbfast.propagate_many, np.empty((0, 6)), [60.0], *EARTH)),
            (
                "stopped by progress",
                expect(Stopped, orbfast.propagate_many, states, [60.0], *EARTH, progress=stop),
            ),
            (
                "failed rows",
                succeed(
                    orbfast.propagate_many,
                    failing,
                    failing_grid,
                    *EARTH,
                    return_status=True,
                    return_info=True,
                ),
            ),
            (
                "failed rows, warned",
                unwarned(orbfast.propagate_many, failing, failing_grid, *EARTH, transition=True),
            ),
            (
                "failed rows, warning as error",
                warning_as_error(orbfast.propagate_many, failing, failing_grid, *EARTH, threads=2),
            ),
            (
                "refused as too long",
                unwarned(orbfast.propagate_many, states, too_long, *EARTH, return_info=True),
            ),
            ("Y0_cart shape", expect(V, orbfast.propagate_many, LEO[:5], [60.0], *EARTH)),
            ("t type", expect(T, orbfast.propagate_many, states, "t", *EARTH)),
            ("tol type", expect(T, orbfast.propagate_many, states, [60.0], *EARTH, tol="x")),
            (
                "transition",
                expect(V, orbfast.propagate_many, states, [1.0], *EARTH, transition=np.ones(2)),
            ),
            ("threads type", expect(T, orbfast.propagate_many, states, [1.0], *EARTH, threads=1.0)),
            ("threads range", expect(V, orbfast.propagate_many, states, [1.0], *EARTH, threads=0)),
        ],
        **{
            name: [
                ("ok", succeed(getattr(orbfast, name), rows, EARTH[2], anomaly)),
                ("ok degenerate rows", succeed(getattr(orbfast, name), odd_rows, EARTH[2])),
                ("rows type", expect(T, getattr(orbfast, name), "rows", EARTH[2])),
                ("rows shape", expect(V, getattr(orbfast, name), np.zeros(5), EARTH[2])),
                ("mu", expect(V, getattr(orbfast, name), rows, 0.0)),
                ("anomaly", expect(V, getattr(orbfast, name), rows, EARTH[2], "M")),
            ]
            for name, rows in (
                ("elements_to_cartesian", elements),
                ("cartesian_to_elements", states),
            )
            for anomaly in ["true"]
        },
        "propagate_covariance": [
            ("ok", succeed(orbfast.propagate_covariance, PHI[0], np.eye(6))),
            ("ok each", succeed(orbfast.propagate_covariance, PHI, np.array([np.eye(6)] * 3))),
            ("PHI type", expect(T, orbfast.propagate_covariance, "PHI", np.eye(6))),
            ("P0 shape", expect(V, orbfast.propagate_covariance, PHI, np.eye(5))),
        ],
        "rtn_difference": [
            ("ok", succeed(orbfast.rtn_difference, states * 1.01, states)),
            ("y_ref shape", expect(V, orbfast.rtn_difference, states, LEO)),
            ("y type", expect(T, orbfast.rtn_difference, "y", LEO)),
        ],
        "rtn_covariance": [
            ("ok", succeed(orbfast.rtn_covariance, np.array([np.eye(6)] * 3), states)),
            ("y_ref shape", expect(V, orbfast.rtn_covariance, np.eye(6), states)),
            ("P shape", expect(V, orbfast.rtn_covariance, np.eye(5), LEO)),
        ],
        "derivatives_of_inverse": [
            ("ok", succeed(derivfast.derivatives_of_inverse, [2.0, 1.0, 0.5, 0.25, 0.1])),
            ("ok single", succeed(derivfast.derivatives_of_inverse, [2.0, 1.0], do_one=True)),
            ("empty", succeed(derivfast.derivatives_of_inverse, [])),
            ("too long", expect(R, derivfast.derivatives_of_inverse, [1.0] * 6)),
            ("too long single", expect(R, derivfast.derivatives_of_inverse, [1.0] * 6, True)),
            ("bool type", expect(T, derivfast.derivatives_of_inverse, [1.0], "yes")),
        ],
        "derivatives_of_inverse_wrt_param": [
            ("ok", succeed(derivfast.derivatives_of_inverse_wrt_param, [2.0, 1.0], [1.0, 0.0])),
            (
                "ok single",
                succeed(
                    derivfast.derivatives_of_inverse_wrt_param, [2.0, 1.0], [1.0, 0.0], do_one=True
                ),
            ),
            ("sizes", expect(R, derivfast.derivatives_of_inverse_wrt_param, [1.0, 2.0], [1.0])),
            (
                "too long",
                expect(R, derivfast.derivatives_of_inverse_wrt_param, [1.0] * 6, [1.0] * 6),
            ),
            (
                "too long single",
                expect(R, derivfast.derivatives_of_inverse_wrt_param, [1.0] * 6, [1.0] * 6, True),
            ),
            (
                "array type",
                expect(T, derivfast.derivatives_of_inverse_wrt_param, [1.0], None, object()),
            ),
        ],
        "derivatives_of_product": [
            ("ok", succeed(derivfast.derivatives_of_product, [2.0, 3.0, 5.0])),
            ("ok single", succeed(derivfast.derivatives_of_product, [1.0] * 6, do_one=True)),
            ("short", succeed(derivfast.derivatives_of_product, [4.0])),
            ("too long", expect(R, derivfast.derivatives_of_product, [1.0] * 7)),
            ("array type", expect(T, derivfast.derivatives_of_product, ["x"])),
        ],
        "derivatives_of_product_wrt_param": [
            ("ok", succeed(derivfast.derivatives_of_product_wrt_param, [2.0, 3.0], [1.0, 0.0])),
            (
                "ok single",
                succeed(derivfast.derivatives_of_product_wrt_param, [1.0] * 6, [1.0] * 6, True),
            ),
            ("short", succeed(derivfast.derivatives_of_product_wrt_param, [], [])),
            ("sizes", expect(R, derivfast.derivatives_of_product_wrt_param, [], [1.0])),
            (
                "too long",
                expect(R, derivfast.derivatives_of_product_wrt_param, [1.0] * 7, [1.0] * 7),
            ),
            ("bool type", expect(T, derivfast.derivatives_of_product_wrt_param, [1.0], [1.0], [])),
        ],
    }


def propagator_soak_paths():
    """{part of TaylorPropagator: [(path, thunk)]}: the successful paths and every
    refusal, of each constructor, evaluation and the pickling."""
    prop = make_propagator()
    first = Propagator.from_cartesian(LEO, *EARTH, order=1)
    offsets = np.linspace(-600.0, 600.0, 7)
    state = prop.__getstate__()
    V = ValueError
    T = TypeError
    R = RuntimeError

    def unpickled():
        return pickle.loads(pickle.dumps(prop))

    def never_initialised(use):
        return expect(V, use, Propagator.__new__(Propagator))

    def with_state(bad):
        return expect((V, T), lambda: Propagator.__new__(Propagator).__setstate__(bad))

    return {
        "TaylorPropagator": [
            ("ok order 1", succeed(Propagator, LEO_EQ, *EARTH, order=1)),
            ("ok order 16", succeed(Propagator, LEO_EQ, *EARTH, order=16)),
            ("y0 shape", expect(V, Propagator, np.ones((2, 6)), *EARTH)),
            ("y0 type", expect(T, Propagator, {"y": 1}, *EARTH)),
            ("J2 type", expect(T, Propagator, LEO_EQ, "J2", *EARTH[1:])),
            ("order type", expect(T, Propagator, LEO_EQ, *EARTH, order=2.0)),
            ("order range", expect(V, Propagator, LEO_EQ, *EARTH, order=2**70)),
            ("no convergence", expect(R, Propagator, STUCK_EQ, *EARTH)),
        ],
        "TaylorPropagator.from_cartesian": [
            ("ok", succeed(Propagator.from_cartesian, LEO, *EARTH, order=8)),
            ("y0_cart shape", expect(V, Propagator.from_cartesian, LEO[:5], *EARTH)),
            ("mu type", expect(T, Propagator.from_cartesian, LEO, *EARTH[:2], None)),
            ("order range", expect(V, Propagator.from_cartesian, LEO, *EARTH, 0)),
        ],
        "TaylorPropagator.evaluate": [
            ("ok", succeed(prop.evaluate, offsets)),
            ("ok empty", succeed(prop.evaluate, [])),
            ("dt shape", expect(V, prop.evaluate, offsets[:, None])),
            ("dt type", expect(T, prop.evaluate, ["t"])),
        ],
        "TaylorPropagator.evaluate_cartesian": [
            ("ok", succeed(prop.evaluate_cartesian, offsets)),
            ("beyond the horizon", succeed(first.evaluate_cartesian, FAILING_OFFSETS)),
            ("polynomial batch", succeed(prop.evaluate_cartesian, np.linspace(-600, 600, 600))),
            ("dt shape", expect(V, prop.evaluate_cartesian, 1.0)),
        ],
        "TaylorPropagator.error_estimate": [
            ("ok", succeed(prop.error_estimate, offsets)),
            ("beyond the horizon", succeed(first.error_estimate, FAILING_OFFSETS)),
            ("dt type", expect(T, prop.error_estimate, object())),
        ],
        "TaylorPropagator pickling": [
            ("round trip", unpickled),
            ("properties", lambda: (repr(prop), prop.order, prop.coefficients)),
            ("bad version", with_state((2,) + state[1:])),
            ("bad y0", with_state(state[:2] + ((1.0,) * 5,) + state[3:])),
            ("not a tuple", with_state(list(state))),
            ("never initialised", never_initialised(lambda p: p.evaluate(offsets))),
        ],
    }


SOAK_FUNCTIONS = (
    [f.__name__ for f in public_functions()]
    + list(SELF_CHECKING_FUNCTIONS)
    + list(HELPER_FUNCTIONS)
)
SOAK_NAMES = SOAK_FUNCTIONS + list(propagator_soak_paths())


def test_the_soak_covers_every_function():
    assert sorted(soak_paths()) == sorted(SOAK_FUNCTIONS)


def growth_by_round(call, calls, rounds=4, warm_up=None):
    """Object blocks and heap bytes gained in each of `rounds` equal runs of `call`, after
    `warm_up` calls (by default a round's worth, at most 500) that let caches and free
    lists fill."""
    per_round = max(calls // rounds, 50)
    for _ in range(min(per_round, 500) if warm_up is None else warm_up):
        call()
    marks = [settled()]
    for _ in range(rounds):
        for _ in range(per_round):
            call()
        marks.append(settled())
    blocks = [b[0] - a[0] for a, b in zip(marks, marks[1:])]
    heap = [b[1] - a[1] for a, b in zip(marks, marks[1:])]
    return per_round, blocks, heap


# Paths over whose first few thousand calls the process keeps more and more of its own,
# then nothing: a propagator's repr and pickling, in a test run (and most under ASan,
# which counts Python's objects with the rest of the heap), keep up to some ten thousand
# bytes a round at first, each round less. A leak would keep the same every round.
WARM_UP = {"round trip": 5000, "properties": 5000}


@pytest.mark.soak
@pytest.mark.parametrize("name", SOAK_NAMES)
def test_repeated_calls_leave_memory_flat(name):
    # A leak grows memory in every round: a call that keeps one object gains a block a
    # call, every round. The interpreter takes steps of its own: a keyword name is interned
    # and released on every call, and the dict of interned strings, filled with such churn,
    # is now and then rebuilt, possibly larger; Python 3.13 fills internal caches in bursts
    # of tens of blocks for thousands of calls (then stops), in any round. So the quietest
    # round must gain well under a block a call and a few hundred heap bytes, and no round
    # may take more than such a one-off step.
    paths = {**soak_paths(), **propagator_soak_paths()}[name]
    calls = max(SOAK_CALLS // len(paths), 200)
    _, _, rss0 = settled()
    report = []
    for label, call in paths:
        per_round, blocks, heap = growth_by_round(call, calls, warm_up=WARM_UP.get(label))
        assert min(blocks) < 10 + per_round // 4, (label, blocks)
        assert min(heap) < 1024 + 2 * per_round, (label, heap)
        assert max(heap) < 4 << 20, (label, heap)
        report.append(f"{label}: {sum(blocks):+d} blocks {sum(heap):+d} B")
    _, _, rss1 = settled()
    print(
        f"\n{name}: {len(paths)} paths x {4 * per_round} calls, RSS {rss1 - rss0:+d} B; "
        + "; ".join(report)
    )
    if not UNDER_ASAN:  # ASan holds freed memory in quarantine, so its RSS only grows
        assert rss1 - rss0 < 2 << 20


def test_the_soak_sees_a_leak_of_one_object_per_call():
    # The quietest-round rule must still catch the smallest leak a call can have: one
    # Python object (blocks), or one buffer of the C heap (bytes), kept on every call.
    kept = []
    per_round, blocks, heap = growth_by_round(lambda: kept.append(bytearray(600)), 400)
    if not UNDER_ASAN:  # Python's allocator is then malloc: objects count as heap, no blocks
        assert min(blocks) >= 10 + per_round // 4, blocks
    assert min(heap) >= 1024 + 2 * per_round, heap


OUT_OF_MEMORY_SCRIPT = r"""
import resource, sys
import numpy as np
import orbfast

E = tuple(float(x) for x in sys.argv[1:4])
h = orbfast.prepare_taylor_coefficients_cpp([0.001, 0.0, 0.0, 0.0, 0.0, 1.0], *E)
states = np.zeros((5_000_000, 6))
states[:, 0], states[:, 4] = 7000.0, 7.5
offsets = np.zeros(1_000_000)
# From here on only 200 MB more may be mapped: every call below needs more than that for
# its results or its scratch space.
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + 200_000_000, mapped + 200_000_000))
for call in (lambda: orbfast.rv2geqoe(states, *E),
             lambda: orbfast.get_pEqpY(states, *E),
             lambda: orbfast.evaluate_taylor_cpp(h, np.zeros(2_000_000)),
             lambda: orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), offsets)):
    try:
        call()
    except MemoryError:
        print("MemoryError")
# Nothing half-done is left behind: small calls still work.
print(orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), offsets[:3])[0].shape)
"""


@pytest.mark.skipif(UNDER_ASAN, reason="ASan maps its shadow memory beyond any such limit")
def test_exhausted_memory_is_a_memory_error():
    env = dict(
        os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(orbfast.__file__)] + sys.path)
    )
    done = subprocess.run(
        [sys.executable, "-c", OUT_OF_MEMORY_SCRIPT, *map(repr, EARTH)],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n") == ["MemoryError"] * 4 + ["(3, 6)", ""]
