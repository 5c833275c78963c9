"""Several Python threads calling every function and the propagator class at once.

The nine functions keep the interpreter lock for their whole duration and share nothing
but the immutable record behind a handle; TaylorPropagator lets go of the lock while it
builds and evaluates, reading only its own immutable record; propagate and propagate_many
let go of it while they propagate, the latter over worker threads of its own. Either way
concurrent calls must give exactly what sequential calls give: the same bits, the same
exceptions with the same texts.
"""

import contextlib
import pickle
import sys
import threading
import time

import numpy as np
import pytest
from support import (
    DEGENERATE_STATES,
    EARTH,
    FAR_OFFSET,
    LEO,
    STUCK_EQ,
    assert_bitwise_equal,
    geqoe,
    public_functions,
    random_states,
)

import derivfast
import orbfast

THREADS = 8
ROUNDS = 25

STATES = random_states(16, seed=77)
EQ = geqoe(STATES)
SHARED = orbfast.prepare_taylor_coefficients_cpp(EQ[0], *EARTH)
SHARED_CART, P0 = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
OFFSETS = np.linspace(-3000.0, 3000.0, 41)
SERIES = np.array([2.0, 1.0, 0.5, -0.25, 0.125, 3.0])
PARTIALS = np.array([1.0, 0.0, 0.25, 0.5, -1.0, 2.0])


def coefficients_of(handle):
    return orbfast.evaluate_taylor_cpp(handle, [0.0, 600.0])


JOBS = {
    "solve_kep_gen": lambda: orbfast.solve_kep_gen(EQ[:, 5], EQ[:, 3], EQ[:, 4]),
    "solve_kep_gen tol 0": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], tol=0.0, max_iter=50),
    "rv2geqoe": lambda: orbfast.rv2geqoe(STATES, *EARTH),
    "rv2geqoe shape": lambda: orbfast.rv2geqoe(STATES[:, :5], *EARTH),
    "geqoe2rv": lambda: orbfast.geqoe2rv(EQ, *EARTH),
    "geqoe2rv stuck": lambda: orbfast.geqoe2rv(STUCK_EQ, *EARTH),
    "get_pEqpY": lambda: orbfast.get_pEqpY(STATES, *EARTH),
    "get_pYpEq": lambda: orbfast.get_pYpEq(EQ, *EARTH),
    "get_pYpEq type": lambda: orbfast.get_pYpEq(EQ, "J2", *EARTH[1:]),
    "prepare_taylor_coefficients_cpp": lambda: coefficients_of(
        orbfast.prepare_taylor_coefficients_cpp(EQ[1], *EARTH)
    ),
    "prepare_taylor_coefficients_cpp order": lambda: orbfast.prepare_taylor_coefficients_cpp(
        EQ[1], *EARTH, order=2
    ),
    "evaluate_taylor_cpp shared": lambda: orbfast.evaluate_taylor_cpp(SHARED, OFFSETS),
    "evaluate_taylor_cpp other handle": lambda: orbfast.evaluate_taylor_cpp(SHARED_CART, OFFSETS),
    "evaluate_taylor_cpp dt": lambda: orbfast.evaluate_taylor_cpp(SHARED, OFFSETS[:, None]),
    "prepare_cart_coefficients_cpp": lambda: (lambda pair: (coefficients_of(pair[0]), pair[1]))(
        orbfast.prepare_cart_coefficients_cpp(STATES[3], *EARTH)
    ),
    "evaluate_cart_taylor_cpp shared": lambda: orbfast.evaluate_cart_taylor_cpp(
        SHARED, P0, OFFSETS
    ),
    "evaluate_cart_taylor_cpp cart": lambda: orbfast.evaluate_cart_taylor_cpp(
        SHARED_CART, P0, OFFSETS
    ),
    "evaluate_cart_taylor_cpp tuple": lambda: orbfast.evaluate_cart_taylor_cpp(
        (SHARED_CART, P0), P0, OFFSETS
    ),
    "derivatives_of_inverse": lambda: derivfast.derivatives_of_inverse(SERIES[:5]),
    "derivatives_of_inverse single": lambda: derivfast.derivatives_of_inverse(SERIES[:4], True),
    "derivatives_of_inverse long": lambda: derivfast.derivatives_of_inverse(SERIES),
    "derivatives_of_inverse_wrt_param": lambda: derivfast.derivatives_of_inverse_wrt_param(
        SERIES[:5], PARTIALS[:5]
    ),
    "derivatives_of_product": lambda: derivfast.derivatives_of_product(SERIES),
    "derivatives_of_product_wrt_param": lambda: derivfast.derivatives_of_product_wrt_param(
        SERIES, PARTIALS, do_one=True
    ),
    "derivatives_of_product_wrt_param sizes": lambda: derivfast.derivatives_of_product_wrt_param(
        SERIES, PARTIALS[:3]
    ),
}


def outcome(job):
    try:
        return ("result", job())
    except Exception as exc:  # noqa: BLE001 - errors are outcomes to compare too
        return ("error", type(exc), str(exc))


def assert_same(got, expected):
    """Equal outcomes: the same exception and text, or results equal to the last bit."""
    if expected[0] == "error" or got[0] == "error":
        assert got == expected
        return
    _assert_same_value(got[1], expected[1])


def _assert_same_value(a, b):
    assert type(a) is type(b), (type(a), type(b))
    if isinstance(a, (tuple, list)):
        assert len(a) == len(b)
        for x, y in zip(a, b):
            _assert_same_value(x, y)
    else:
        assert_bitwise_equal(a, b)


def run_concurrently(jobs, rounds):
    """Every job in every thread, `rounds` times, each thread starting at another job and
    the interpreter lock handed over as often as possible; each outcome must be the one
    the job has when run alone."""
    names = list(jobs)
    expected = {name: outcome(jobs[name]) for name in names}
    start = threading.Barrier(THREADS)
    failures = []

    def worker(shift):
        order = names[shift:] + names[:shift]
        start.wait()
        for _ in range(rounds):
            for name in order:
                try:
                    assert_same(outcome(jobs[name]), expected[name])
                except BaseException as exc:  # noqa: BLE001 - reported by the main thread
                    failures.append((name, exc))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # hand the interpreter lock over as often as possible
    try:
        threads = [
            threading.Thread(target=worker, args=(k * 3 % len(names),)) for k in range(THREADS)
        ]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert not failures, failures[:3]
    return expected


# The functions that let go of the interpreter lock (their jobs are further down).
RELEASING_FUNCTIONS = {"propagate", "propagate_many"}


def test_concurrent_calls_match_sequential_ones():
    expected = run_concurrently(JOBS, ROUNDS)
    # Every function of both modules that keeps the lock is among the jobs, and so are
    # error paths.
    assert {n.split()[0] for n in JOBS} == {
        f.__name__ for f in public_functions()
    } - RELEASING_FUNCTIONS
    assert sum(e[0] == "error" for e in expected.values()) >= 8


def test_threads_sharing_one_handle_release_it_once():
    # Each thread evaluates the same handle and drops its references; the record is freed
    # exactly once, by the last one (a double free would crash or trip ASan).
    handle = orbfast.prepare_taylor_coefficients_cpp(EQ[2], *EARTH)
    expected = orbfast.evaluate_taylor_cpp(handle, OFFSETS)
    refs = [handle] * THREADS
    del handle
    start = threading.Barrier(THREADS)
    results = [None] * THREADS

    def worker(k):
        start.wait()
        mine = refs[k]
        refs[k] = None
        results[k] = orbfast.evaluate_taylor_cpp(mine, OFFSETS)
        del mine

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r is not None for r in results)
    for got in results:
        for a, b in zip(got, expected):
            assert_bitwise_equal(a, b)


# --- TaylorPropagator: evaluations and construction without the interpreter lock ----------

Propagator = orbfast.TaylorPropagator
SHARED_PROP = Propagator(EQ[4], *EARTH, order=16)
SHARED_CART_PROP = Propagator.from_cartesian(STATES[5], *EARTH, order=8)
SHARED_FIRST = Propagator.from_cartesian(LEO, *EARTH, order=1)  # NaN rows at FAR_OFFSET
# Enough offsets that the kernels of several threads overlap (and that the Cartesian
# evaluation builds its polynomial, once, whichever thread comes first).
LONG_OFFSETS = np.linspace(-900.0, 900.0, 4001)


def everything_of(prop):
    return (
        prop.coefficients,
        *prop.evaluate(OFFSETS),
        *prop.evaluate_cartesian(OFFSETS),
        prop.error_estimate(OFFSETS),
    )


CLASS_JOBS = {
    "shared evaluate": lambda: SHARED_PROP.evaluate(LONG_OFFSETS),
    "shared evaluate_cartesian": lambda: SHARED_CART_PROP.evaluate_cartesian(LONG_OFFSETS),
    "shared error_estimate": lambda: SHARED_PROP.error_estimate(LONG_OFFSETS),
    "shared beyond the horizon": lambda: SHARED_FIRST.evaluate_cartesian([0.0, FAR_OFFSET]),
    "shared estimate beyond": lambda: SHARED_FIRST.error_estimate([0.0, FAR_OFFSET]),
    "shared dt shape": lambda: SHARED_PROP.evaluate(OFFSETS[:, None]),
    "own order 1": lambda: everything_of(Propagator(EQ[1], *EARTH, order=1)),
    "own order 7": lambda: everything_of(Propagator(EQ[2], *EARTH, order=7)),
    "own order 16": lambda: everything_of(Propagator(EQ[3], *EARTH, order=16)),
    "own from_cartesian": lambda: everything_of(Propagator.from_cartesian(STATES[7], *EARTH)),
    "own unpickled": lambda: everything_of(pickle.loads(pickle.dumps(SHARED_CART_PROP))),
    "own stuck": lambda: Propagator(STUCK_EQ, *EARTH),
    "own order 17": lambda: Propagator(EQ[0], *EARTH, order=17),
}


def test_concurrent_propagators_match_sequential_ones():
    # Among the nine functions' jobs: threads inside the class without the lock run while
    # others hold it.
    expected = run_concurrently({**CLASS_JOBS, **JOBS}, 8)
    assert sum(expected[name][0] == "error" for name in CLASS_JOBS) == 3


# --- propagate and propagate_many: without the lock, with worker threads of their own -----

# Short spans of both signs, a few steps each; catalogues with more states than workers,
# and with states that fail between good ones.
SPAN_GRID = np.linspace(-1500.0, 2500.0, 5)
FAILING = np.vstack([STATES[8], DEGENERATE_STATES["unbound"], STATES[9], np.full(6, np.nan)])

SPAN_JOBS = {
    "propagate": lambda: orbfast.propagate(LEO, SPAN_GRID, *EARTH),
    "propagate order 16": lambda: orbfast.propagate(STATES[0], SPAN_GRID, *EARTH, order=16),
    "propagate order 3": lambda: orbfast.propagate(STATES[1], SPAN_GRID, *EARTH, order=3, tol=1e-3),
    "propagate unbound": lambda: orbfast.propagate(DEGENERATE_STATES["unbound"], SPAN_GRID, *EARTH),
    "propagate tol": lambda: orbfast.propagate(LEO, SPAN_GRID, *EARTH, tol=1e-30),
    "propagate t": lambda: orbfast.propagate(LEO, [0.0, np.nan], *EARTH),
    "propagate_many three workers": lambda: orbfast.propagate_many(
        STATES[:7], SPAN_GRID, *EARTH, transition=True, threads=3, return_status=True
    ),
    "propagate_many two workers": lambda: orbfast.propagate_many(
        STATES[2:8], SPAN_GRID, *EARTH, threads=2
    ),
    "propagate_many one worker": lambda: orbfast.propagate_many(
        STATES[:3], SPAN_GRID, *EARTH, transition=True, threads=1
    ),
    "propagate_many failing": lambda: orbfast.propagate_many(
        FAILING, SPAN_GRID, *EARTH, transition=True, threads=2, return_status=True
    ),
    "propagate_many threads": lambda: orbfast.propagate_many(STATES, SPAN_GRID, *EARTH, threads=0),
    # The checkpoints: progress reported from the calling thread while its workers run,
    # the estimate's second propagation, and a stop asked for by the callback.
    "propagate_many progress": lambda: arrays_of(
        orbfast.propagate_many(
            STATES[:9],
            20 * SPAN_GRID,
            *EARTH,
            threads=3,
            progress=lambda done, total: None,
            return_info=True,
        )
    ),
    "propagate_many stopped": lambda: orbfast.propagate_many(
        STATES[:9], 20 * SPAN_GRID, *EARTH, transition=True, threads=3, progress=stop
    ),
}


def stop(done, total):
    raise RuntimeError("stopped by the progress callback")


def arrays_of(result):
    """States and the arrays of return_info's dict, for comparing results."""
    states, info = result
    return states, info["steps"], info["error_estimate"]


def test_concurrent_propagations_match_sequential_ones():
    # Among the nine functions' jobs and the class's: calls without the lock, some with
    # workers of their own, run while others hold it.
    expected = run_concurrently({**SPAN_JOBS, **CLASS_JOBS, **JOBS}, 8)
    assert {n.split()[0] for n in SPAN_JOBS} == RELEASING_FUNCTIONS
    assert sum(expected[name][0] == "error" for name in SPAN_JOBS) == 5
    # The states of a failing catalogue are those of the good states alone.
    _, _, status = expected["propagate_many failing"][1]
    assert status.tolist() == [0, 1, 0, 1]


@contextlib.contextmanager
def lock_kept_until_given_up():
    """No thread has the interpreter lock taken from it: each keeps it until it blocks or
    releases it in native code. The switch interval is made far longer than anything
    here; the short sleep lets threads that were already waiting under the old interval
    (and would still ask for the lock after it) have their turn and wait again under the
    new one."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    try:
        time.sleep(0.05)
        yield
    finally:
        sys.setswitchinterval(interval)


def ran_alongside(call):
    """Whether another Python thread ran while `call` was in progress.

    A second thread is woken just before the call and notes whether the call is still in
    progress when it first runs; without the lock taken from it, the caller cannot end
    the call under that thread unless it gave the lock up. So a call that holds the lock
    throughout always gives False; one that releases it gives True as long as the call
    outlasts the time the woken thread takes to be scheduled."""
    in_call = [True]
    seen = []
    go = threading.Event()

    def other():
        go.wait()
        seen.append(in_call[0])

    thread = threading.Thread(target=other)
    with lock_kept_until_given_up():
        thread.start()
        go.set()
        call()
        in_call[0] = False
        thread.join()
    return seen == [True]


MANY_OFFSETS = np.linspace(-3000.0, 3000.0, 300_000)
RELEASING_CALLS = {
    "evaluate": lambda: SHARED_PROP.evaluate(MANY_OFFSETS),
    "evaluate_cartesian": lambda: SHARED_PROP.evaluate_cartesian(MANY_OFFSETS[:100_000]),
    "error_estimate": lambda: SHARED_PROP.error_estimate(MANY_OFFSETS),
    # A construction is short: many in a row, with nothing between them that could give
    # up the lock.
    "construction": lambda: [Propagator(EQ[5], *EARTH, order=16) for _ in range(1000)],
    "from_cartesian": lambda: [
        Propagator.from_cartesian(STATES[6], *EARTH, order=16) for _ in range(1000)
    ],
    "propagate": lambda: orbfast.propagate(LEO, np.linspace(-9e5, 9e5, 2000), *EARTH),
    "propagate_many": lambda: orbfast.propagate_many(
        STATES, np.linspace(-86400.0, 86400.0, 200), *EARTH, threads=2
    ),
}


@pytest.mark.parametrize("name", RELEASING_CALLS)
def test_calls_without_the_lock_let_other_threads_run_while_they_compute(name):
    # Retried, since the woken thread may be scheduled late on a busy machine; a call that
    # kept the lock could never pass.
    assert any(ran_alongside(RELEASING_CALLS[name]) for _ in range(3))


# Every argument already a C-contiguous float64 array: NumPy itself lets go of the lock
# while it copies a large array into that form, before the function is entered.
BIG_STATES = np.tile(STATES, (4000, 1))
BIG_EQ = np.tile(EQ, (4000, 1))
BIG_COLUMNS = [np.ascontiguousarray(BIG_EQ[:, e]) for e in (5, 3, 4)]
HOLDING_CALLS = {
    "solve_kep_gen": lambda: orbfast.solve_kep_gen(*BIG_COLUMNS),
    "rv2geqoe": lambda: orbfast.rv2geqoe(BIG_STATES, *EARTH),
    "geqoe2rv": lambda: orbfast.geqoe2rv(BIG_EQ, *EARTH),
    "get_pEqpY": lambda: orbfast.get_pEqpY(BIG_STATES, *EARTH),
    "get_pYpEq": lambda: orbfast.get_pYpEq(BIG_EQ, *EARTH),
    "prepare_taylor_coefficients_cpp": lambda: orbfast.prepare_taylor_coefficients_cpp(
        EQ[1], *EARTH
    ),
    "evaluate_taylor_cpp": lambda: orbfast.evaluate_taylor_cpp(SHARED, MANY_OFFSETS),
    "prepare_cart_coefficients_cpp": lambda: orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH),
    "evaluate_cart_taylor_cpp": lambda: orbfast.evaluate_cart_taylor_cpp(
        SHARED_CART, P0, MANY_OFFSETS[:50_000]
    ),
    "derivatives_of_inverse": lambda: derivfast.derivatives_of_inverse(SERIES[:5]),
    "derivatives_of_inverse_wrt_param": lambda: derivfast.derivatives_of_inverse_wrt_param(
        SERIES[:5], PARTIALS[:5]
    ),
    "derivatives_of_product": lambda: derivfast.derivatives_of_product(SERIES),
    "derivatives_of_product_wrt_param": lambda: derivfast.derivatives_of_product_wrt_param(
        SERIES, PARTIALS
    ),
}


def test_the_functions_keep_the_lock_while_propagators_run_beside_them():
    assert set(HOLDING_CALLS) == {f.__name__ for f in public_functions()} - RELEASING_FUNCTIONS
    stop = threading.Event()

    def propagate():  # in and out of the class, without the lock, all along
        while not stop.is_set():
            SHARED_PROP.evaluate(OFFSETS)

    background = threading.Thread(target=propagate)
    with lock_kept_until_given_up():  # the background thread never asks for the lock
        background.start()
        try:
            held = {name: not ran_alongside(call) for name, call in HOLDING_CALLS.items()}
        finally:
            stop.set()
            background.join()
    assert all(held.values()), held
    # The same check does see a call that lets go of the lock.
    assert any(ran_alongside(RELEASING_CALLS["evaluate"]) for _ in range(3))
