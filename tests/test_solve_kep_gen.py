"""The generalised Kepler solver (values, sweep rule, messages), and what every function
that solves the Kepler equation shares: the longitude reduction before the solve, the
safeguarded finish of a solve that stalls inside the elliptic domain, and the failure of
the whole call when a solve outside it does not converge."""

import math

import numpy as np
import pytest
from ieee_math import solve_kepler, solve_kepler_safeguarded
from reference_first_order_terms import first_order_terms
from reference_geqoe2rv import geqoe2rv as geqoe2rv_ref
from reference_pYpEq import get_pYpEq as get_pYpEq_ref
from support import (
    EARTH,
    FAR_OFFSET,
    LEO,
    NU_7000,
    STALLS_EQ,
    STUCK_EQ,
    assert_bitwise_equal,
    kepler_fails,
    non_convergence,
    sample_geqoe_states,
)

import orbfast


@pytest.mark.parametrize(
    "L, p1, p2, expected",
    [
        (1.0, 0.1, 0.0, 0.94111094950141),
        (2.0, 0.3, -0.2, 1.91187079927806),
    ],
)
def test_known_solutions_satisfy_the_equation(L, p1, p2, expected):
    K = orbfast.solve_kep_gen([L], [p1], [p2])
    assert K[0] == pytest.approx(expected, abs=1e-13)
    assert K[0] + p1 * math.cos(K[0]) - p2 * math.sin(K[0]) == pytest.approx(L, abs=4e-16)


def test_batch_matches_independent_sweep_bit_for_bit():
    rng = np.random.default_rng(7)
    n = 500
    Lr = rng.uniform(-10.0, 20.0, n)
    rho = rng.uniform(0.0, 0.9, n)
    ang = rng.uniform(0.0, 2 * math.pi, n)
    p1, p2 = rho * np.sin(ang), rho * np.cos(ang)
    got = orbfast.solve_kep_gen(Lr, p1, p2)
    assert_bitwise_equal(got, solve_kepler(Lr.tolist(), p1.tolist(), p2.tolist()))


def test_every_element_is_swept_until_the_slowest_converges():
    # A fast element solved alone stops earlier than when it shares a call with a slow
    # one; its extra Newton steps are harmless, so the values agree to rounding.
    alone = orbfast.solve_kep_gen([1.0], [0.01], [0.0])
    shared = orbfast.solve_kep_gen([1.0, 3.0], [0.01, 0.95], [0.0, 0.2])
    assert shared[0] == pytest.approx(alone[0], abs=1e-15)
    ref = solve_kepler([1.0, 3.0], [0.01, 0.95], [0.0, 0.2])
    assert shared.tolist() == ref


@pytest.mark.parametrize("L", [0.0, 1.0, 100.0, -7.5, 1e6])
def test_circular_case_returns_input_exactly_and_does_not_reduce(L):
    assert orbfast.solve_kep_gen([L], [0.0], [0.0])[0] == L


def test_circular_case_turns_negative_zero_into_positive_zero():
    # The zero step is (-0.0)/(-1) = +0.0, and -0.0 + +0.0 is +0.0.
    K = orbfast.solve_kep_gen([-0.0], [0.0], [0.0])
    assert K[0] == 0.0 and math.copysign(1.0, K[0]) == 1.0


@pytest.mark.parametrize("layout", [np.ascontiguousarray, np.asfortranarray])
def test_inputs_are_read_flattened_in_row_major_order(layout):
    Lr = np.arange(6.0).reshape(2, 3) * 0.5
    K = orbfast.solve_kep_gen(layout(Lr), np.full(6, 0.1), np.zeros(6))
    assert K.shape == (6,)
    np.testing.assert_array_equal(K, orbfast.solve_kep_gen(Lr.ravel(), [0.1] * 6, [0.0] * 6))


@pytest.mark.parametrize(
    "kwargs, count",
    [
        (dict(Lr=[], p1=[], p2=[], max_iter=0), "0"),
        (dict(Lr=[], p1=[], p2=[], max_iter=-5), "-5"),
        (dict(Lr=[1.0], p1=[0.0], p2=[0.0], tol=0.0, max_iter=3), "3"),
        (dict(Lr=[1.0], p1=[0.5], p2=[0.0], max_iter=1), "1"),
    ],
)
def test_non_convergence_message_carries_max_iter(kwargs, count):
    with pytest.raises(RuntimeError) as info:
        orbfast.solve_kep_gen(**kwargs)
    assert str(info.value) == non_convergence(count)


def test_huge_iteration_limits_on_tiny_inputs():
    # The limit only bounds the sweeps: a call that converges returns at once however
    # large it is, and a never-converging one makes exactly max_iter sweeps.
    big = 2**31 - 1
    assert orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=big)[0] == pytest.approx(
        0.94111094950141, abs=1e-13
    )
    assert orbfast.solve_kep_gen([], [], [], tol=0.0, max_iter=big).shape == (0,)
    with pytest.raises(RuntimeError) as info:
        orbfast.solve_kep_gen([1.0], [0.0], [0.0], tol=0.0, max_iter=100000)
    assert str(info.value) == non_convergence(100000)


def test_nan_propagates_without_error_and_spares_other_elements():
    K = orbfast.solve_kep_gen([np.nan, 1.0, 2.0], [0.1, 0.1, np.nan], [0.0, 0.0, 0.0])
    assert math.isnan(K[0]) and math.isnan(K[2])
    assert K[1] == orbfast.solve_kep_gen([1.0], [0.1], [0.0])[0]


def test_nan_tolerance_counts_as_converged_after_one_sweep():
    one_sweep = orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=1, tol=np.nan)
    assert one_sweep[0] == solve_kepler([1.0], [0.1], [0.0], tol=math.inf, max_iter=1)[0]


def test_flat_derivative_is_floored_not_divided_by_zero():
    # p1 = 1 at K = pi/2 makes the derivative exactly 0: the step uses +1e-15 instead.
    K = orbfast.solve_kep_gen([math.pi / 2], [1.0], [0.0], max_iter=1, tol=math.inf)
    f = ((math.pi / 2 - math.pi / 2) - 1.0 * math.cos(math.pi / 2)) + 0.0
    assert K[0] == math.pi / 2 + (-f) / 1e-15


def test_a_call_bound_to_fail_fails_at_once_with_its_own_count():
    # Its iteration cycles at the rounding floor: the call fails whatever the limit, and
    # says the limit it was given, without sweeping up to it.
    L, p1, p2 = STALLS_EQ[5], STALLS_EQ[3], STALLS_EQ[4]
    with pytest.raises(RuntimeError) as info:
        orbfast.solve_kep_gen([1.0, L], [0.1, p1], [0.0, p2], max_iter=2**31 - 1)
    assert str(info.value) == non_convergence(2**31 - 1)
    # A looser tolerance lets the same iteration stop.
    assert orbfast.solve_kep_gen([L], [p1], [p2], tol=1e-13)[0] == 0.7258163557779688


# --- every function that solves -----------------------------------------------------------


def _around_stalled():
    """Ordinary rows around one whose Newton iteration stalls inside the domain."""
    return np.vstack([sample_geqoe_states(3, 1), STALLS_EQ, sample_geqoe_states(3, 2)])


# function -> (what it gives on GEqOE rows, the reference's bits)
SOLVERS_ON_THE_WAY = {
    "geqoe2rv": (
        lambda rows: orbfast.geqoe2rv(rows, *EARTH),
        lambda rows: geqoe2rv_ref(rows, *EARTH),
    ),
    "get_pYpEq": (
        lambda rows: (orbfast.get_pYpEq(rows, *EARTH),),
        lambda rows: (get_pYpEq_ref(rows, *EARTH),),
    ),
}


@pytest.mark.parametrize("function", SOLVERS_ON_THE_WAY)
def test_a_stalled_solve_inside_the_domain_is_finished_not_refused(function):
    # Where solve_kep_gen gives up, the batch's other rows get the bits of a call
    # without the stalled row, and the stalled row those it gets alone: the reference's.
    call, reference = SOLVERS_ON_THE_WAY[function]
    rows = _around_stalled()
    assert kepler_fails(rows[3:4]) is False
    with pytest.raises(RuntimeError):
        solve_kepler(rows[:, 5], rows[:, 3], rows[:, 4])
    got = call(rows)
    for a, b in zip(got, reference(rows), strict=True):
        assert_bitwise_equal(a, b)
    others = np.delete(rows, 3, axis=0)
    for a, b, c in zip(got, call(others), call(rows[3]), strict=True):
        assert_bitwise_equal(np.delete(a, 3, axis=0), b)
        assert_bitwise_equal(a[3:4], c)


def test_the_finished_root_has_a_rounding_level_residual():
    L, p1, p2 = (np.longdouble(x) for x in (STALLS_EQ[5], STALLS_EQ[3], STALLS_EQ[4]))
    K = solve_kepler_safeguarded([float(L)], [float(p1)], [float(p2)])[0]
    level = 4 * np.finfo(float).eps * (abs(float(L)) + abs(K) + 1.0)
    Kl = np.longdouble(K)
    assert abs(float(L - (Kl + p1 * np.cos(Kl) - p2 * np.sin(Kl)))) <= level
    # So it is the root to within that level over the slope of the equation there.
    root = Kl
    for _ in range(6):  # Newton in extended precision
        g = root + p1 * np.cos(root) - p2 * np.sin(root) - L
        slope = 1 - p1 * np.sin(root) - p2 * np.cos(root)
        root = root - g / slope
    assert abs(float(Kl - root)) <= level / float(slope)
    # The first-order preparation takes the same K: its rates are the reference's.
    handle = orbfast.prepare_taylor_coefficients_cpp(STALLS_EQ, *EARTH)
    rates = orbfast.evaluate_taylor_cpp(handle, [0.0])[2][1:, 0]
    assert_bitwise_equal(rates, first_order_terms(STALLS_EQ, *EARTH)[1])


def test_a_row_outside_the_domain_still_fails_a_call_that_also_stalls_inside_it():
    rows = np.vstack([_around_stalled(), STUCK_EQ])
    with pytest.raises(RuntimeError) as info:
        orbfast.geqoe2rv(rows, *EARTH)
    assert str(info.value) == non_convergence(1000)


def _stuck_batch():
    """Ordinary rows around one whose Kepler solve never converges."""
    return np.vstack([sample_geqoe_states(5, 1), STUCK_EQ, sample_geqoe_states(5, 2)])


def _far_cartesian_evaluation():
    handle, peq = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
    return orbfast.evaluate_cart_taylor_cpp(handle, peq, [0.0, 60.0, FAR_OFFSET])


def _far_propagated_state():
    handle = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)[0]
    return orbfast.evaluate_taylor_cpp(handle, [FAR_OFFSET])[0]


# function -> (a call whose Kepler solve does not converge, the GEqOE rows it solves; for
# the solver itself, the row whose L, p1 and p2 it is given)
KEPLER_FAILURES = {
    "solve_kep_gen": (lambda: orbfast.solve_kep_gen([1.0], [1.5], [0.0]), lambda: STUCK_EQ),
    "geqoe2rv": (lambda: orbfast.geqoe2rv(_stuck_batch(), *EARTH), _stuck_batch),
    "get_pYpEq": (lambda: orbfast.get_pYpEq(_stuck_batch(), *EARTH), _stuck_batch),
    "prepare_taylor_coefficients_cpp": (
        lambda: orbfast.prepare_taylor_coefficients_cpp(STUCK_EQ, *EARTH),
        lambda: STUCK_EQ,
    ),
    "evaluate_cart_taylor_cpp": (_far_cartesian_evaluation, _far_propagated_state),
}


@pytest.mark.parametrize("function", KEPLER_FAILURES)
def test_a_kepler_failure_fails_the_whole_call(function):
    # One row (or one offset) whose solve does not converge fails the call with the
    # solver's own message, rather than returning the other rows.
    call, solved_rows = KEPLER_FAILURES[function]
    assert kepler_fails(solved_rows())  # the independent solver gives up as well
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == non_convergence(1000)


# (L, the reduced longitude): the exact remainder with the sign of L, moved up by the
# double 2*pi when below zero, so that a tiny negative L becomes exactly 2*pi.
TWO_PI = 6.283185307179586
REDUCTIONS = [
    (7.0, 0.7168146928204138),  # the exact remainder, not 7 - 2*pi rounded
    (-1.0, 5.283185307179586),
    (-1e-17, TWO_PI),
    (TWO_PI, 0.0),
    (3.0, 3.0),
    (1e6, math.fmod(1e6, TWO_PI)),
    (-20.0, math.fmod(-20.0, TWO_PI) + TWO_PI),
]


def _rows_at(L):
    """A prograde and a retrograde row, both at longitude L."""
    rows = np.array(
        [
            [NU_7000, 0.2, -0.1, 0.3, 0.4, 0.0],
            [NU_7000 * 0.5, -1.5, 0.3, -0.5, 0.1, 0.0],
        ]
    )
    rows[:, 5] = L
    return rows


def _geqoe2rv_at(L):
    return orbfast.geqoe2rv(_rows_at(L), *EARTH)


def _get_pYpEq_at(L):
    return (orbfast.get_pYpEq(_rows_at(L), *EARTH),)


def _prepared_longitude(L):
    # At dt = 0 the propagated longitude is the record's reduced initial one.
    handle = orbfast.prepare_taylor_coefficients_cpp(_rows_at(L)[0], *EARTH)
    return (orbfast.evaluate_taylor_cpp(handle, [0.0])[0][:, 5],)


# function -> (what it gives at L, what it must give when L reduces to a value).
# A longitude that reduces to exactly 2*pi is no reduced value itself (it would reduce to
# 0), so the functions that hide it in their results meet it among the edge rows of their
# bit-for-bit tests instead.
LONGITUDE_USERS = {
    "geqoe2rv": (_geqoe2rv_at, _geqoe2rv_at),
    "get_pYpEq": (_get_pYpEq_at, _get_pYpEq_at),
    "prepare_taylor_coefficients_cpp": (_prepared_longitude, lambda reduced: ([reduced],)),
}
LONGITUDE_CASES = [
    (function, L, reduced)
    for function in LONGITUDE_USERS
    for L, reduced in REDUCTIONS
    if reduced != TWO_PI or function == "prepare_taylor_coefficients_cpp"
]


@pytest.mark.parametrize("function, L, reduced", LONGITUDE_CASES)
def test_longitude_is_reduced_before_the_solve(function, L, reduced):
    at, expected = LONGITUDE_USERS[function]
    for a, b in zip(at(L), expected(reduced), strict=True):
        assert_bitwise_equal(a, b)
