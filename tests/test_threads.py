"""Several Python threads calling every function at once on shared inputs.

The functions keep the interpreter lock for their whole duration and share nothing but
the immutable record behind a handle, so concurrent calls must give exactly what
sequential calls give: the same bits, the same exceptions with the same texts.
"""

import sys
import threading

import numpy as np
from support import (
    EARTH,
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


def test_concurrent_calls_match_sequential_ones():
    names = list(JOBS)
    expected = {name: outcome(JOBS[name]) for name in names}
    # Every function of both modules is among the jobs, and so are error paths.
    assert {n.split()[0] for n in names} == {f.__name__ for f in public_functions()}
    assert sum(e[0] == "error" for e in expected.values()) >= 8

    start = threading.Barrier(THREADS)
    failures = []

    def worker(shift):
        order = names[shift:] + names[:shift]
        start.wait()
        for _ in range(ROUNDS):
            for name in order:
                try:
                    assert_same(outcome(JOBS[name]), expected[name])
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
