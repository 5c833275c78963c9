"""The generalised Kepler solver: values, sweep rule, messages, conversion rules."""

import math

import numpy as np
import pytest

import orbfast


def reference_kepler(Lr, p1, p2, tol=1e-14, max_iter=1000):
    """Independent transcription of the whole-batch Newton sweep, in Python floats."""
    K = list(Lr)
    for _ in range(max_iter):
        converged = True
        for i in range(len(K)):
            s, c = math.sin(K[i]), math.cos(K[i])
            f = ((Lr[i] - K[i]) - p1[i] * c) + p2[i] * s
            d = (p1[i] * s - 1.0) + p2[i] * c
            step = (-f) / 1e-15 if 1e-15 > abs(d) else (-f) / d
            K[i] = K[i] + step
            if abs(step) >= tol:
                converged = False
        if converged:
            return K
    raise RuntimeError("no convergence")


@pytest.mark.parametrize(
    "L, p1, p2, expected",
    [
        (1.0, 0.1, 0.0, 0.94111094950141),
        (2.0, 0.3, -0.2, 1.91187079927806),
    ],
)
def test_known_solutions_satisfy_the_equation(L, p1, p2, expected):
    K = orbfast.solve_kep_gen([L], [p1], [p2])
    assert K.dtype == np.float64 and K.shape == (1,)
    assert K[0] == pytest.approx(expected, abs=1e-13)
    assert K[0] + p1 * math.cos(K[0]) - p2 * math.sin(K[0]) == pytest.approx(L, abs=4e-16)


def test_batch_matches_independent_sweep_bit_for_bit():
    from conftest import assert_bitwise_equal

    rng = np.random.default_rng(7)
    n = 500
    Lr = rng.uniform(-10.0, 20.0, n)
    rho = rng.uniform(0.0, 0.9, n)
    ang = rng.uniform(0.0, 2 * math.pi, n)
    p1, p2 = rho * np.sin(ang), rho * np.cos(ang)
    got = orbfast.solve_kep_gen(Lr, p1, p2)
    assert_bitwise_equal(got, reference_kepler(Lr.tolist(), p1.tolist(), p2.tolist()))


def test_every_element_is_swept_until_the_slowest_converges():
    # A fast element solved alone stops earlier than when it shares a call with a slow
    # one; its extra Newton steps are harmless, so the values agree to rounding.
    alone = orbfast.solve_kep_gen([1.0], [0.01], [0.0])
    shared = orbfast.solve_kep_gen([1.0, 3.0], [0.01, 0.95], [0.0, 0.2])
    assert shared[0] == pytest.approx(alone[0], abs=1e-15)
    ref = reference_kepler([1.0, 3.0], [0.01, 0.95], [0.0, 0.2])
    assert shared.tolist() == ref


@pytest.mark.parametrize("L", [0.0, 1.0, 100.0, -7.5, 1e6])
def test_circular_case_returns_input_exactly_and_does_not_reduce(L):
    assert orbfast.solve_kep_gen([L], [0.0], [0.0])[0] == L


def test_circular_case_turns_negative_zero_into_positive_zero():
    # The zero step is (-0.0)/(-1) = +0.0, and -0.0 + +0.0 is +0.0.
    K = orbfast.solve_kep_gen([-0.0], [0.0], [0.0])
    assert K[0] == 0.0 and math.copysign(1.0, K[0]) == 1.0


def test_inputs_are_read_flattened_whatever_their_shape():
    Lr = np.arange(6.0).reshape(2, 3) * 0.5
    K = orbfast.solve_kep_gen(Lr, np.full(6, 0.1), np.zeros(6))
    assert K.shape == (6,)
    np.testing.assert_array_equal(K, orbfast.solve_kep_gen(Lr.ravel(), [0.1] * 6, [0.0] * 6))


@pytest.mark.parametrize(
    "Lr, p1, p2",
    [
        ([1.0, 2.0, 3.0], [0.1, 0.1], [0.0, 0.0, 0.0]),
        ([1.0], [0.1], [0.0, 0.0]),
        ([], [0.1], []),
    ],
)
def test_length_mismatch(Lr, p1, p2):
    with pytest.raises(RuntimeError, match=r"^Lr, p1, p2 must have the same length$"):
        orbfast.solve_kep_gen(Lr, p1, p2)


def test_empty_input_returns_empty_array():
    K = orbfast.solve_kep_gen([], [], [])
    assert K.shape == (0,) and K.dtype == np.float64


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
    msg = f"Newton-Raphson solver failed to converge within {count} iterations in solve_kep_gen."
    with pytest.raises(RuntimeError) as info:
        orbfast.solve_kep_gen(**kwargs)
    assert str(info.value) == msg


def test_huge_max_iter_with_zero_tol_runs_to_the_limit_and_fails_cleanly():
    with pytest.raises(RuntimeError, match="within 200000 iterations"):
        orbfast.solve_kep_gen([1.0], [0.1], [0.0], tol=0.0, max_iter=200000)


def test_nan_propagates_without_error_and_spares_other_elements():
    K = orbfast.solve_kep_gen([np.nan, 1.0, 2.0], [0.1, 0.1, np.nan], [0.0, 0.0, 0.0])
    assert math.isnan(K[0]) and math.isnan(K[2])
    assert K[1] == orbfast.solve_kep_gen([1.0], [0.1], [0.0])[0]


def test_nan_tolerance_counts_as_converged_after_one_sweep():
    one_sweep = orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=1, tol=np.nan)
    assert one_sweep[0] == reference_kepler([1.0], [0.1], [0.0], tol=math.inf, max_iter=1)[0]


def test_flat_derivative_is_floored_not_divided_by_zero():
    # p1 = 1 at K = pi/2 makes the derivative exactly 0: the step uses +1e-15 instead.
    K = orbfast.solve_kep_gen([math.pi / 2], [1.0], [0.0], max_iter=1, tol=math.inf)
    f = ((math.pi / 2 - math.pi / 2) - 1.0 * math.cos(math.pi / 2)) + 0.0
    assert K[0] == math.pi / 2 + (-f) / 1e-15


def test_keywords_lists_and_result_type():
    K = orbfast.solve_kep_gen(Lr=[0.5], p1=[0.1], p2=[0.0], max_iter=50)
    assert isinstance(K, np.ndarray) and K.dtype == np.float64 and K.shape == (1,)


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a.astype(np.int64),
        lambda a: np.asfortranarray(a.reshape(2, 3)),
        lambda a: np.repeat(a, 2)[::2],
        lambda a: a.astype(np.float32),
        lambda a: a.tolist(),
    ],
)
def test_array_conversion_gives_same_result(make):
    Lr = np.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    p1 = np.full(6, 0.25)
    p2 = np.full(6, -0.125)
    expected = orbfast.solve_kep_gen(Lr, p1, p2)
    np.testing.assert_array_equal(orbfast.solve_kep_gen(make(Lr), p1, p2), expected)


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(max_iter=2.5),
        dict(max_iter=1000.0),
        dict(max_iter=2**40),
        dict(max_iter="10"),
        dict(tol="small"),
        dict(tol=None),
    ],
)
def test_scalar_conversion_rejections(kwargs):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        orbfast.solve_kep_gen([1.0], [0.1], [0.0], **kwargs)


def test_unconvertible_array_is_a_type_error():
    with pytest.raises(TypeError, match="incompatible function arguments"):
        orbfast.solve_kep_gen([1.0], [object()], [0.0])
