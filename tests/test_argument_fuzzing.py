"""Every function of both modules, and orbfast.TaylorPropagator, under fuzzed arguments.

Each generated call must end in exactly one documented outcome: a result of the
documented type, shape and dtype whose values are the bits of the pure-Python references
(wherever those can follow the input without raising a Python arithmetic error), or the
documented exception with its documented text. For the nine functions argument
conversion is decided first: if NumPy or the scalar casters refuse any argument the call
must raise pybind11's TypeError; then the checks run in their documented order. The class
converts its own arguments and refuses the first it cannot take with an error naming it;
what it returns is checked against itself (plain arguments, each offset alone, a pickled
copy) and, at order 1, against the first-order functions; its pickled state is fuzzed as
well, given to __setstate__ directly and through crafted pickle streams. propagate and
propagate_many convert their own arguments the same way; what they return is checked
against the same call with plain arguments and, for a catalogue, against each state
propagated alone. A crash, hang or any other exception fails the test.

The number of examples per function is KELVANE_FUZZ_EXAMPLES (default 60).
"""

import copy
import functools
import importlib.util
import math
import pickle
import threading
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

pytest.importorskip("hypothesis", reason="the fuzzing draws its arguments with Hypothesis")

import reference_derivfast as ref_deriv
from fuzz_inputs import (
    CAST_DTYPES,
    DOUBLE_CASES,
    FUZZ_SETTINGS,
    REJECT,
    BoolRaises,
    HasBool,
    HasIndex,
    HasIntOnly,
    any_shape,
    arrays_of,
    bools,
    capsule_name,
    counted,
    doubles,
    interpreter_capsule_error,
    offsets,
    own_checks_arrays_of,
    rows_from,
    shaped,
    single_states,
    small_ints,
    state_batches,
    wild_floats,
)
from hypothesis import event, given
from hypothesis import strategies as st
from ieee_math import KeplerNotConverged, chained, solve_kepler
from reference_first_order_terms import first_order_terms
from reference_geqoe2rv import geqoe2rv as geqoe2rv_ref
from reference_pEqpY import pEqpY_ref
from reference_pYpEq import get_pYpEq as pYpEq_ref
from reference_rv2geqoe import rv2geqoe_ref
from support import (
    CONVERSION_SHAPE_MESSAGES,
    DEGENERATE_STATES,
    EARTH,
    FAR_OFFSET,
    INVALID_CAPSULE,
    KEPLER_FAILS,
    LEO,
    NO_STEP,
    NOT_BOUND,
    NULL_CAPSULE,
    ONLY_ORDER_ONE,
    ORDER_RANGE,
    SAMPLE_MODELS,
    TOO_LONG,
    Y0_CART_MESSAGE,
    Y0_MESSAGE,
    assert_bitwise_equal,
    foreign_capsule,
    geqoe,
    jacobian_shape_messages,
    kepler_fails,
    named_states,
    non_convergence,
    public_functions,
    sample_geqoe_states,
)

import derivfast
import orbfast

CAPSULE_NAME = b"PreparedTaylorCoefficients"

CART_POOL = named_states()[1].tolist()
EQ_POOL = sample_geqoe_states(8, seed=2024).tolist()

# Python arithmetic errors of the references where C returns inf or NaN: the call is
# still checked for its outcome and shapes, only the bitwise comparison is skipped.
REFERENCE_LIMITS = (ArithmeticError, ValueError)


# --- expected outcomes --------------------------------------------------------------------


def ok(check):
    return ("ok", check)


def fails(exc_type, message):
    return ("raise", exc_type, message)


def not_converged(count):
    return fails(RuntimeError, non_convergence(count))


def with_reference(compute, compare):
    """Compare against a reference value unless the reference cannot follow the input."""
    try:
        expected = compute()
    except REFERENCE_LIMITS:
        event("reference raised; bits not compared")
        return
    compare(expected)


def is_array(value, shape):
    assert type(value) is np.ndarray, type(value)
    assert value.dtype == np.float64 and value.shape == shape, (value.dtype, value.shape)
    assert value.flags.c_contiguous and value.flags.writeable and value.flags.owndata


OMIT = object()
NO_DEFAULT = object()


@st.composite
def calls(draw, params):
    """(args, kwargs, converted) for params [(name, strategy, default)]: optional
    parameters are sometimes left out, and a random prefix goes by position."""
    chosen, converted = [], {}
    for name, strategy, default in params:
        if default is not NO_DEFAULT and draw(st.integers(0, 3)) == 0:
            chosen.append((name, OMIT))
            converted[name] = default
        else:
            obj, value = draw(strategy)
            chosen.append((name, obj))
            converted[name] = value
    first_omitted = next((i for i, (_, o) in enumerate(chosen) if o is OMIT), len(chosen))
    k = draw(st.integers(0, first_omitted))
    keywords = draw(st.permutations([(n, o) for n, o in chosen[k:] if o is not OMIT]))
    return [o for _, o in chosen[:k]], dict(keywords), converted


def starts(prefix):
    """An expected message known by its start (the refusals that end in a type name)."""
    return lambda text: text.startswith(prefix)


def incompatible(func):
    """pybind11's refusal of arguments its casters cannot convert."""
    return starts(f"{func.__name__}(): incompatible function arguments")


def run(func, call, oracle, own_checks=False):
    """Call `func` and check the outcome `oracle` predicts from the converted arguments.
    A function with `own_checks` converts its arguments itself, so the oracle is also
    asked about those its casters refuse (REJECT)."""
    args, kwargs, converted = call
    if not own_checks and any(value is REJECT for value in converted.values()):
        expected = fails(TypeError, incompatible(func))
    else:
        expected = oracle(**converted)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # complex input is cast with a ComplexWarning
        try:
            result = func(*args, **kwargs)
        except Exception as exc:  # noqa: BLE001 - the type is what is checked
            error = exc
        else:
            error = None
    if expected[0] == "raise":
        _, exc_type, message = expected
        assert error is not None, f"expected {exc_type.__name__}, got a result"
        assert type(error) is exc_type, repr(error)
        if callable(message):
            assert message(str(error)), str(error)
        elif message is not None:
            assert str(error) == message
        event(f"{exc_type.__name__}")
    else:
        if error is not None:
            raise AssertionError(f"unexpected {error!r}") from error
        expected[1](result)
        event("result")


# --- orbfast: Kepler solver ---------------------------------------------------------------

usual_L = st.floats(-20.0, 20.0)
usual_p = st.floats(-0.95, 0.95)


@st.composite
def kepler_arrays(draw):
    n = draw(st.integers(0, 6))
    return [
        ("Lr", arrays_of(counted(st.one_of(usual_L, usual_L, wild_floats), n)), NO_DEFAULT),
        ("p1", arrays_of(counted(st.one_of(usual_p, usual_p, wild_floats), n)), NO_DEFAULT),
        ("p2", arrays_of(counted(st.one_of(usual_p, usual_p, wild_floats), n)), NO_DEFAULT),
        ("tol", doubles(st.sampled_from([1e-14, 1e-10, 0.0, 1e-300])), 1e-14),
        # A tiny bound keeps never-converging calls (tol = 0) fast.
        ("max_iter", small_ints(st.integers(-3, 60)), 1000),
    ]


def solve_kep_gen_oracle(Lr, p1, p2, tol, max_iter):
    if not Lr.size == p1.size == p2.size:
        return fails(RuntimeError, "Lr, p1, p2 must have the same length")
    if max_iter <= 0:
        return not_converged(max_iter)
    try:
        K = solve_kepler(
            Lr.ravel().tolist(), p1.ravel().tolist(), p2.ravel().tolist(), tol, max_iter
        )
    except KeplerNotConverged:
        return not_converged(max_iter)

    def check(out):
        is_array(out, (Lr.size,))
        assert_bitwise_equal(out, K)

    return ok(check)


@FUZZ_SETTINGS
@given(data=st.data())
def test_solve_kep_gen(data):
    call = data.draw(calls(data.draw(kepler_arrays())))
    run(orbfast.solve_kep_gen, call, solve_kep_gen_oracle)


# --- orbfast: conversions and Jacobians ---------------------------------------------------

MODEL = [
    ("J2", doubles(st.sampled_from([EARTH[0], 0.0, 0.25, -1e-3])), NO_DEFAULT),
    ("Re", doubles(st.sampled_from([EARTH[1], 1.3, 1.0])), NO_DEFAULT),
    ("mu", doubles(st.sampled_from([EARTH[2], 0.7, 1.0])), NO_DEFAULT),
]


def batch_error(y, messages):
    if y.ndim == 1:
        return None if y.shape[0] == 6 else fails(RuntimeError, messages[0])
    if y.ndim == 2:
        return None if y.shape[1] == 6 else fails(RuntimeError, messages[1])
    return fails(RuntimeError, messages[2])


def batch_count(y):
    return 1 if y.ndim == 1 else y.shape[0]


def check_arrays(out, shapes, reference):
    """`out` is an array of the one shape in `shapes`, or a tuple of arrays of those
    shapes, each equal to the bits of the one at its place in the tuple `reference()`."""
    arrays = out if len(shapes) > 1 else (out,)
    if len(shapes) > 1:
        assert type(out) is tuple and len(out) == len(shapes)
    for value, shape in zip(arrays, shapes):
        is_array(value, shape)

    def compare(expected):
        for value, ref in zip(arrays, expected, strict=True):
            assert_bitwise_equal(value, ref)

    with_reference(reference, compare)


def batch_oracle(messages, solves, shapes, reference):
    """The oracle of a state-batch function: its shape refusals, the non-convergence of its
    Kepler solve when it `solves`, else arrays of `shapes(n)` equal to `reference`."""

    def oracle(y, J2, Re, mu):
        bad = batch_error(y, messages)
        if bad:
            return bad
        if solves and kepler_fails(y):
            return not_converged(1000)
        model = (J2, Re, mu)
        return ok(
            lambda out: check_arrays(out, shapes(batch_count(y)), lambda: reference(y, model))
        )

    return oracle


BATCH_FUNCTIONS = [
    (
        orbfast.rv2geqoe,
        CART_POOL,
        batch_oracle(
            CONVERSION_SHAPE_MESSAGES,
            False,
            lambda n: ((n,),) * 6,
            lambda y, model: tuple(rv2geqoe_ref(y, *model).T),
        ),
    ),
    (
        orbfast.geqoe2rv,
        EQ_POOL,
        batch_oracle(
            CONVERSION_SHAPE_MESSAGES,
            True,
            lambda n: ((n, 3), (n, 3)),
            lambda y, model: geqoe2rv_ref(y, *model),
        ),
    ),
    (
        orbfast.get_pEqpY,
        CART_POOL,
        batch_oracle(
            jacobian_shape_messages("get_pEqpY"),
            False,
            lambda n: ((n, 6, 6),),
            lambda y, model: (pEqpY_ref(y, *model),),
        ),
    ),
    (
        orbfast.get_pYpEq,
        EQ_POOL,
        batch_oracle(
            jacobian_shape_messages("get_pYpEq"),
            True,
            lambda n: ((n, 6, 6),),
            lambda y, model: (pYpEq_ref(y, *model),),
        ),
    ),
]


@pytest.mark.parametrize(
    "func, pool, oracle", BATCH_FUNCTIONS, ids=[f[0].__name__ for f in BATCH_FUNCTIONS]
)
@FUZZ_SETTINGS
@given(data=st.data())
def test_state_batch_functions(func, pool, oracle, data):
    params = [("y", arrays_of(state_batches(pool)), NO_DEFAULT)] + MODEL
    run(func, data.draw(calls(params)), oracle)


# --- orbfast: staged Taylor propagation ---------------------------------------------------


def expected_coefficients(y0, J2, Re, mu):
    _, rates, _ = first_order_terms(y0, J2, Re, mu)
    return np.array([[0.0]] + [[r] for r in rates])


def check_handle(handle):
    assert type(handle).__name__ == "PyCapsule"
    assert capsule_name(handle) == CAPSULE_NAME


def order_error(order):
    if not 1 <= order <= 4:
        return fails(RuntimeError, ORDER_RANGE)
    if order != 1:
        return fails(RuntimeError, ONLY_ORDER_ONE)
    return None


def prepare_taylor_oracle(y0, J2, Re, mu, order):
    if y0.shape != (6,):
        return fails(RuntimeError, Y0_MESSAGE)
    bad = order_error(order)
    if bad:
        return bad
    if kepler_fails(y0):
        return not_converged(1000)

    def check(handle):
        check_handle(handle)
        coeff = orbfast.evaluate_taylor_cpp(handle, [0.0])[2]
        with_reference(
            lambda: expected_coefficients(y0, J2, Re, mu),
            lambda ref: assert_bitwise_equal(coeff, ref),
        )

    return ok(check)


def prepare_cart_oracle(y0_cart, J2, Re, mu, order):
    if y0_cart.shape != (6,):
        return fails(RuntimeError, Y0_CART_MESSAGE)
    bad = order_error(order)
    if bad:
        return bad
    eq0 = geqoe(y0_cart, (J2, Re, mu))[0]
    if kepler_fails(eq0):
        return not_converged(1000)

    def check(out):
        assert type(out) is tuple and len(out) == 2
        check_handle(out[0])
        is_array(out[1], (6, 6))
        with_reference(
            lambda: pEqpY_ref(y0_cart, J2, Re, mu)[0], lambda ref: assert_bitwise_equal(out[1], ref)
        )
        coeff = orbfast.evaluate_taylor_cpp(out[0], [0.0])[2]
        with_reference(
            lambda: expected_coefficients(eq0, J2, Re, mu),
            lambda ref: assert_bitwise_equal(coeff, ref),
        )

    return ok(check)


PREPARE_FUNCTIONS = [
    (orbfast.prepare_taylor_coefficients_cpp, "y0", EQ_POOL, prepare_taylor_oracle),
    (orbfast.prepare_cart_coefficients_cpp, "y0_cart", CART_POOL, prepare_cart_oracle),
]


@pytest.mark.parametrize(
    "func, name, pool, oracle", PREPARE_FUNCTIONS, ids=[f[0].__name__ for f in PREPARE_FUNCTIONS]
)
@FUZZ_SETTINGS
@given(data=st.data())
def test_preparations(func, name, pool, oracle, data):
    params = (
        [(name, arrays_of(single_states(pool)), NO_DEFAULT)]
        + MODEL
        + [("order", small_ints(st.integers(-2, 6)), 1)]
    )
    run(func, data.draw(calls(params)), oracle)


class Valid:
    """A real handle, with the GEqOE state and model it was prepared from."""

    def __init__(self, y0, model):
        self.y0, self.model = np.asarray(y0, dtype=np.float64), model


@functools.cache
def handle_pool():
    """(object, what it is) for the coeffs parameter: handles of both preparations,
    foreign capsules, and objects that are no capsule at all."""
    pool = []
    odd = np.array(EQ_POOL[:3])
    odd[0, 5] = math.nan  # NaN longitude: NaN rates, no error
    odd[1, 3:5] = (0.8, 0.7)  # outside the elliptic domain
    odd[2, 0] = -odd[2, 0]  # negative mean motion
    for y0 in EQ_POOL[:3] + odd.tolist():
        pool.append((orbfast.prepare_taylor_coefficients_cpp(y0, *EARTH), Valid(y0, EARTH)))
    model, _ = SAMPLE_MODELS["strong_j2"]
    y0 = sample_geqoe_states(1, seed=9, mu=model[2], a_range=(1.95, 10.4))[0]
    pool.append((orbfast.prepare_taylor_coefficients_cpp(y0, *model), Valid(y0, model)))
    for cart in CART_POOL[:2]:
        handle, peq = orbfast.prepare_cart_coefficients_cpp(cart, *EARTH)
        eq0 = geqoe(cart)[0]
        pool.append((handle, Valid(eq0, EARTH)))
        pool.append(((handle, peq), "not a capsule"))
    for name in (
        "SomethingElse",
        "PreparedTaylorCoefficient",
        "PreparedTaylorCoefficientsX",
        "preparedtaylorcoefficients",
        None,
    ):
        pool.append((foreign_capsule(name), "invalid"))
    pool.append((foreign_capsule("PreparedTaylorCoefficients"), "null"))
    for obj in (
        None,
        3.5,
        0,
        "PreparedTaylorCoefficients",
        b"PreparedTaylorCoefficients",
        np.zeros(3),
        [pool[0][0]],
        object(),
    ):
        pool.append((obj, "not a capsule"))
    return pool


def coeffs_param():
    return st.integers(0, len(handle_pool()) - 1).map(lambda i: handle_pool()[i])


def handle_error(coeffs):
    obj, what = coeffs
    if what == "not a capsule":
        return fails(ValueError, interpreter_capsule_error(obj))
    if what == "invalid":
        return fails(RuntimeError, INVALID_CAPSULE)
    if what == "null":
        return fails(RuntimeError, NULL_CAPSULE)
    return None


def evaluate_taylor_oracle(coeffs, dt):
    bad = handle_error(coeffs)
    if bad:
        return bad
    if dt.ndim != 1:
        return fails(RuntimeError, "dt must be a 1-D array.")
    handle, valid = coeffs
    M = dt.shape[0]

    def check(out):
        assert type(out) is tuple and len(out) == 3
        states, stm, coeff = out
        is_array(states, (M, 6))
        is_array(stm, (6, 6, M))
        is_array(coeff, (6, 1))
        # Offsets are independent: the batch is the offsets evaluated one at a time.
        for k in range(M):
            one = orbfast.evaluate_taylor_cpp(handle, dt[k : k + 1])
            assert_bitwise_equal(states[k : k + 1], one[0])
            assert_bitwise_equal(stm[:, :, k : k + 1], one[1])
        np.testing.assert_array_equal(stm[0], np.eye(6)[0][:, None] * np.ones(M))

        def compare(ref):
            y_norm, rates, _ = ref
            T = math.sqrt(((valid.model[1] * valid.model[1]) * valid.model[1]) / valid.model[2])
            assert_bitwise_equal(coeff, [[0.0]] + [[r] for r in rates])
            rows = [
                [y_norm[0] / T] + [rates[e - 1] * (t / T) + y_norm[e] for e in range(1, 6)]
                for t in dt.tolist()
            ]
            assert_bitwise_equal(states, np.array(rows).reshape(M, 6))

        with_reference(lambda: first_order_terms(valid.y0, *valid.model), compare)

    return ok(check)


@FUZZ_SETTINGS
@given(data=st.data())
def test_evaluate_taylor_cpp(data):
    coeffs = data.draw(coeffs_param())
    params = [
        ("coeffs", st.just((coeffs[0], coeffs)), NO_DEFAULT),
        ("dt", arrays_of(offsets()), NO_DEFAULT),
    ]
    run(orbfast.evaluate_taylor_cpp, data.draw(calls(params)), evaluate_taylor_oracle)


def evaluate_cart_oracle(coeffs, peq_py_0, tspan):
    bad = handle_error(coeffs)
    if bad:
        return bad
    if peq_py_0.shape != (6, 6):
        return fails(RuntimeError, "peq_py_0 must be shape (6, 6).")
    if tspan.ndim != 1:
        return fails(RuntimeError, "tspan must be a 1-D array.")
    handle, valid = coeffs
    eq, phi, _ = orbfast.evaluate_taylor_cpp(handle, tspan)
    if kepler_fails(eq):
        return not_converged(1000)
    M = tspan.shape[0]
    J2, Re, mu = valid.model

    def check(out):
        assert type(out) is tuple and len(out) == 2
        states, stm = out
        is_array(states, (M, 6))
        is_array(stm, (6, 6, M))

        def compare(ref):
            rv, rpv, jac = ref
            assert_bitwise_equal(states, np.hstack([rv, rpv]))
            for k in range(M):
                expected = chained(jac[k].tolist(), phi[:, :, k].tolist(), peq_py_0.tolist())
                assert_bitwise_equal(stm[:, :, k], expected)

        with_reference(lambda: (*geqoe2rv_ref(eq, J2, Re, mu), pYpEq_ref(eq, J2, Re, mu)), compare)

    return ok(check)


peq_values = st.one_of(
    st.sampled_from([np.eye(6), orbfast.get_pEqpY(CART_POOL[0], *EARTH)[0]]),
    st.sampled_from([np.eye(6)]).flatmap(lambda _: shaped(wild_floats, (6, 6))),
    any_shape.flatmap(lambda s: shaped(st.floats(-1.0, 1.0), s)),
)


@FUZZ_SETTINGS
@given(data=st.data())
def test_evaluate_cart_taylor_cpp(data):
    coeffs = data.draw(coeffs_param())
    params = [
        ("coeffs", st.just((coeffs[0], coeffs)), NO_DEFAULT),
        ("peq_py_0", arrays_of(peq_values), NO_DEFAULT),
        ("tspan", arrays_of(offsets()), NO_DEFAULT),
    ]
    run(orbfast.evaluate_cart_taylor_cpp, data.draw(calls(params)), evaluate_cart_oracle)


# --- orbfast.TaylorPropagator -------------------------------------------------------------
# The class converts and checks its own arguments, in the order of its parameters, and
# names the argument in every refusal; pybind11 refuses only wrong argument lists.

Propagator = orbfast.TaylorPropagator
MAX_ORDER = 16
PICKLE_VERSION = 1
# The half-turn about the x axis, through which retrograde Cartesian states propagate.
MIRROR = np.array([1.0, -1.0, -1.0, 1.0, -1.0, -1.0])
# Offsets for the comparisons below: zero, both signs, and past an hour.
GRID = np.array([0.0, 30.0, -600.0, 5400.0])

# `order`: (object, the int it converts to) or REJECT for the class's TypeError;
# NUMPY_REFUSES marks an object whose own __index__ raises NumPy's TypeError.
NUMPY_REFUSES = object()
ORDER_CASES = [
    (np.int8(3), 3),
    (np.uint64(16), 16),
    (np.int64(1), 1),
    (np.array(5), 5),
    (HasIndex(), 3),
    (np.uint64(2**63), 2**63),
    (2**70, 2**70),
    (-(2**70), -(2**70)),
    (True, REJECT),
    (False, REJECT),
    (np.bool_(True), REJECT),
    (1.0, REJECT),
    (8.5, REJECT),
    (np.float64(4.0), REJECT),
    (math.nan, REJECT),
    (Decimal("3"), REJECT),
    (Fraction(3, 1), REJECT),
    ("8", REJECT),
    (None, REJECT),
    (HasIntOnly(), REJECT),
    ([8], REJECT),
    (np.array([3]), NUMPY_REFUSES),
]


def order_param(cases=ORDER_CASES):
    usual = st.integers(1, MAX_ORDER).map(lambda k: (k, k))
    other = st.one_of(st.integers(-2, MAX_ORDER + 2), st.integers()).map(lambda k: (k, k))
    return st.one_of(usual, usual, usual, other, st.sampled_from(cases))


def state_argument(pool):
    """A one-state argument, more often of the right shape than single_states alone (the
    class's checks of the other arguments come after it)."""
    row = rows_from(pool, 1).map(lambda r: r[0])
    return own_checks_arrays_of(st.one_of(row, row, single_states(pool)))


# The model's values the class refuses: (test, what the value must be).
MODEL_VALUES = {
    "J2": (math.isfinite, "finite"),
    "Re": (lambda x: x > 0.0 and math.isfinite(x), "a positive finite length"),
    "mu": (lambda x: x > 0.0 and math.isfinite(x), "a positive finite gravitational parameter"),
}


def model_refusal(J2, Re, mu):
    """The refusal of the first model parameter refused, or None: each is converted and
    checked before the next."""
    for arg, value in (("J2", J2), ("Re", Re), ("mu", mu)):
        if value is REJECT:
            return fails(TypeError, starts(f"{arg} must be a real number, got "))
        good, what = MODEL_VALUES[arg]
        if not good(value):
            return fails(ValueError, f"{arg} must be {what}, got {float(value)!r}")
    return None


def order_refusal(order):
    if order is REJECT:
        return fails(TypeError, starts("order must be an integer, got "))
    if order is NUMPY_REFUSES:
        return fails(TypeError, None)
    if not 1 <= order <= MAX_ORDER:
        return fails(ValueError, f"order must be between 1 and {MAX_ORDER}, got {order}")
    return None


def construction_refusal(name, y0, J2, Re, mu, order):
    """The refusal of the first argument the class does not accept, or None."""
    if y0 is REJECT:
        return fails(TypeError, starts(f"{name} must be an array-like of numbers, got "))
    if y0.shape != (6,):
        return fails(
            ValueError, f"{name} must be a single state of shape (6,), got shape {y0.shape}"
        )
    return model_refusal(J2, Re, mu) or order_refusal(order)


def same_outcome(first, second, same_text=True):
    """Two calls end alike: the same RuntimeError (with the same text, if `same_text`),
    or results of the same bits."""
    outcomes = []
    for call in (first, second):
        try:
            outcomes.append(call())
        except RuntimeError as exc:
            outcomes.append(str(exc) if same_text else "RuntimeError")
    a, b = outcomes
    if isinstance(a, str) or isinstance(b, str):
        assert a == b
    else:
        for x, y in zip(a, b, strict=True):
            assert_bitwise_equal(x, y)


def same_propagator(a, b):
    assert repr(a) == repr(b) and a.order == b.order
    assert_bitwise_equal(a.coefficients, b.coefficients)
    for x, y in zip(a.evaluate(GRID), b.evaluate(GRID)):
        assert_bitwise_equal(x, y)
    same_outcome(lambda: a.evaluate_cartesian(GRID), lambda: b.evaluate_cartesian(GRID))


def construction_oracle(cartesian, protocol):
    name = "y0_cart" if cartesian else "y0"
    make = Propagator.from_cartesian if cartesian else Propagator

    def oracle(J2, Re, mu, order, **state):
        y0 = state[name]
        refused = construction_refusal(name, y0, J2, Re, mu, order)
        if refused:
            return refused
        # A retrograde Cartesian state is propagated as its prograde mirror.
        flip = MIRROR if cartesian and y0[0] * y0[4] - y0[1] * y0[3] < 0.0 else np.ones(6)
        prograde = np.where(flip < 0, -y0, y0)
        eq0 = geqoe(prograde, (J2, Re, mu))[0] if cartesian else y0
        if kepler_fails(eq0):
            return not_converged(1000)

        def check(prop):
            assert type(prop) is Propagator and prop.order == order
            is_array(prop.coefficients, (6, order + 1))
            # It keeps, and pickles, the arguments as they were converted ...
            version, from_cart, y, j2, re, m, k = prop.__getstate__()
            assert (version, from_cart, k) == (PICKLE_VERSION, cartesian, order)
            assert_bitwise_equal([*y, j2, re, m], [*y0, J2, Re, mu])
            # ... so the same values as plain floats and ints make the same propagator,
            same_propagator(prop, make(y0, J2, Re, mu, order=order))
            # and so does unpickling it, under any protocol.
            same_propagator(prop, pickle.loads(pickle.dumps(prop, protocol)))
            if order == 1:  # the first-order propagation (of the mirror), to the bit
                if cartesian:
                    handle, peq = orbfast.prepare_cart_coefficients_cpp(prograde, J2, Re, mu)

                    def first_order():
                        states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq, GRID)
                        return states * flip, stm * flip[:, None, None] * flip[None, :, None]

                    try:
                        expected = first_order()
                    except RuntimeError:
                        # The first-order function fails the whole call where a Kepler
                        # solve does not converge; the class gives an offset whose elements
                        # left the elliptic domain rows of NaN, and solves the others.
                        states, stm = prop.evaluate_cartesian(GRID)
                        eq = prop.evaluate(GRID)[0]
                        outside = ~(eq[:, 3] * eq[:, 3] + eq[:, 4] * eq[:, 4] < 1.0)
                        assert np.isnan(states[outside]).all() and np.isnan(stm[..., outside]).all()
                        assert np.isfinite(states[~outside]).all()
                    else:
                        for x, y in zip(prop.evaluate_cartesian(GRID), expected, strict=True):
                            assert_bitwise_equal(x, y)
                else:
                    handle = orbfast.prepare_taylor_coefficients_cpp(y0, J2, Re, mu)
                first = orbfast.evaluate_taylor_cpp(handle, GRID)
                for x, y in zip(prop.evaluate(GRID), first):
                    assert_bitwise_equal(x, y)

        return ok(check)

    return oracle


@pytest.mark.parametrize("cartesian", [False, True], ids=["TaylorPropagator", "from_cartesian"])
@FUZZ_SETTINGS
@given(data=st.data())
def test_propagator_construction(cartesian, data):
    name, pool = ("y0_cart", CART_POOL) if cartesian else ("y0", EQ_POOL)
    params = [(name, state_argument(pool), NO_DEFAULT)] + MODEL + [("order", order_param(), 8)]
    protocol = data.draw(st.integers(0, pickle.HIGHEST_PROTOCOL))
    make = Propagator.from_cartesian if cartesian else Propagator
    run(make, data.draw(calls(params)), construction_oracle(cartesian, protocol), True)


@functools.cache
def propagator_pool():
    """Propagators of both kinds and several orders, of odd states too, and one that has
    been through pickle. The first is the one whose Cartesian evaluation fails at
    FAR_OFFSET."""
    pool = [Propagator.from_cartesian(LEO, *EARTH, order=1)]
    pool += [Propagator(y0, *EARTH, order=k) for y0, k in zip(EQ_POOL, (1, 5, MAX_ORDER))]
    pool += [Propagator.from_cartesian(y, *EARTH, order=k) for y, k in zip(CART_POOL, (1, 8))]
    odd = np.array(EQ_POOL[:3])
    odd[0, 5] = math.nan
    odd[1, 3:5] = (0.8, 0.7)
    odd[2, 0] = -odd[2, 0]
    pool += [Propagator(y0, *EARTH, order=4) for y0 in odd]
    model, _ = SAMPLE_MODELS["strong_j2"]
    y0 = sample_geqoe_states(1, seed=9, mu=model[2], a_range=(1.95, 10.4))[0]
    pool.append(Propagator(y0, *model, order=12))
    pool.append(pickle.loads(pickle.dumps(pool[2])))
    return pool


def as_tuple(result):
    return result if isinstance(result, tuple) else (result,)


def close_to(batch, single):
    """Equal but for the last bits a shared Kepler solve may change: the batch's sweeps
    run until its slowest offset converges, so an offset's K can depend, in its last bits,
    on the offsets beside it."""
    finite = np.isfinite(single)
    assert np.array_equal(np.isfinite(batch), finite)
    assert np.array_equal(np.isnan(batch), np.isnan(single))
    assert np.array_equal(batch[~finite & ~np.isnan(single)], single[~finite & ~np.isnan(single)])
    scale = np.abs(single[finite]).max(initial=0.0)
    np.testing.assert_allclose(batch[finite], single[finite], rtol=1e-9, atol=1e-12 * scale)


def evaluation_oracle(prop, method):
    """The outcome of `method` for the converted offsets given as a plain float64 array
    (whatever form they came in, the same bits), checked against the offsets one at a
    time: `evaluate` solves no Kepler equation, so each offset gets exactly its own bits;
    the others solve one batch, so equal but for the last bits."""
    solves = method is not Propagator.evaluate

    def oracle(dt):
        if dt is REJECT:
            return fails(TypeError, starts("dt must be an array-like of numbers, got "))
        if dt.ndim != 1:
            return fails(
                ValueError, f"dt must be a 1-D array of time offsets, got shape {dt.shape}"
            )
        # Past the horizon offsets give rows of NaN, alone as in a batch, and no call
        # fails. (The batches drawn here are far smaller than those that sum the
        # Cartesian polynomial.)
        singles = [as_tuple(method(prop, dt[k : k + 1])) for k in range(dt.shape[0])]
        plain = as_tuple(method(prop, dt))

        def check(out):
            out = as_tuple(out)
            if method is Propagator.error_estimate:
                is_array(out[0], dt.shape)
                assert not (out[0] < 0.0).any()
            else:
                assert len(out) == 2
                is_array(out[0], (dt.shape[0], 6))
                is_array(out[1], (6, 6, dt.shape[0]))
            for got, expected in zip(out, plain, strict=True):
                assert_bitwise_equal(got, expected)
            for k, one in enumerate(singles):
                for batch, single in zip(plain, one, strict=True):
                    at_k = batch[..., k : k + 1] if batch.ndim == 3 else batch[k : k + 1]
                    if solves:
                        close_to(at_k, single)
                    else:
                        assert_bitwise_equal(at_k, single)

        return ok(check)

    return oracle


offsets_with_far = st.integers(1, 6).flatmap(
    lambda m: shaped(st.one_of(st.floats(-1e4, 1e4), st.just(FAR_OFFSET), wild_floats), (m,))
)
EVALUATIONS = [Propagator.evaluate, Propagator.evaluate_cartesian, Propagator.error_estimate]


@pytest.mark.parametrize("method", EVALUATIONS, ids=[m.__name__ for m in EVALUATIONS])
@FUZZ_SETTINGS
@given(data=st.data())
def test_propagator_evaluations(method, data):
    pool = propagator_pool()
    prop = data.draw(st.one_of(st.just(pool[0]), st.sampled_from(pool)))
    params = [("dt", own_checks_arrays_of(st.one_of(offsets(), offsets_with_far)), NO_DEFAULT)]
    bound = getattr(prop, method.__name__)
    run(bound, data.draw(calls(params)), evaluation_oracle(prop, method), True)


# --- TaylorPropagator: pickled states -------------------------------------------------------
# Unpickling makes an instance with __new__ and fills it with __setstate__; a damaged or
# hostile stream decides both what the state is and whether __setstate__ comes at all.

# A field of the state: (object, what __setstate__ makes of it).
VERSION_CASES = [(1, 1), (True, 1), (2, 2), (0, 0), (-1, -1), (2**70, 2**70)] + [
    (obj, REJECT) for obj in (np.int64(1), 1.0, "1", None, (1,))
]
FLAG_CASES = [(False, False), (True, True)] + [
    (obj, REJECT) for obj in (0, 1, np.bool_(False), None, "", 1.0)
]


@st.composite
def pickled_states(draw):
    """(state object, converted fields or None when it is no tuple)."""
    usually = lambda valid, cases: st.one_of(valid, valid, valid, st.sampled_from(cases))  # noqa: E731
    flag, cartesian = draw(usually(st.sampled_from(FLAG_CASES[:2]), FLAG_CASES))
    pool = CART_POOL if cartesian is True else EQ_POOL
    fields = [
        draw(usually(st.just((1, 1)), VERSION_CASES)),
        (flag, cartesian),
        draw(state_argument(pool)),
        *(draw(strategy) for _, strategy, _ in MODEL),
        draw(order_param()),
    ]
    cut = draw(usually(st.just(7), [0, 1, 6, 8]))
    fields = (fields + [(None, None)])[:cut]
    state = tuple(obj for obj, _ in fields)
    shape = draw(usually(st.just("tuple"), ["list", "none"]))
    if shape == "list":
        return list(state), None
    if shape == "none":
        return None, None
    return state, [value for _, value in fields]


def setstate_oracle(fields):
    if fields is None:
        return fails(TypeError, starts("__setstate__(): incompatible constructor arguments"))
    if len(fields) != 7 or fields[0] != PICKLE_VERSION or fields[1] is REJECT:
        return fails(ValueError, "not a pickled TaylorPropagator of this version")
    cartesian, y0, J2, Re, mu, order = fields[1:]
    name = "y0_cart" if cartesian else "y0"
    return construction_oracle(cartesian, protocol=2)(J2, Re, mu, order, **{name: y0})


def stream(*state):
    """The pickle of a TaylorPropagator made by __new__ and given `state` (if any) by
    __setstate__; None when the state itself cannot be pickled."""
    head = b"\x80\x02corbfast\nTaylorPropagator\n)\x81"
    if not state:
        return head + b"."
    try:
        body = pickle.dumps(state[0], 2)
    except (pickle.PicklingError, TypeError, AttributeError):
        return None
    return head + body[2:-1] + b"b."


@FUZZ_SETTINGS
@given(pickled=pickled_states(), through_pickle=st.booleans())
def test_setstate_takes_any_state(pickled, through_pickle):
    state, fields = pickled
    data = stream(state) if through_pickle else None
    if data is not None:
        run(lambda: pickle.loads(data), ([], {}, {}), lambda: setstate_oracle(fields), True)
        return
    fresh = Propagator.__new__(Propagator)

    def setstate():
        fresh.__setstate__(state)
        return fresh

    run(setstate, ([], {}, {}), lambda: setstate_oracle(fields), True)
    if setstate_oracle(fields)[0] == "raise":  # a refused state leaves it unusable, safely
        with pytest.raises(ValueError, match="never initialised"):
            fresh.evaluate(GRID)


UNINITIALISED = {
    "__new__": lambda: Propagator.__new__(Propagator),
    "a stream without state": lambda: pickle.loads(stream()),
}
USES = {
    "evaluate": lambda p: p.evaluate(GRID),
    "evaluate_cartesian": lambda p: p.evaluate_cartesian(GRID),
    "error_estimate": lambda p: p.error_estimate(GRID),
    "order": lambda p: p.order,
    "coefficients": lambda p: p.coefficients,
    "repr": repr,
    "__getstate__": lambda p: p.__getstate__(),
    "pickle": pickle.dumps,
    "copy": copy.deepcopy,
}


@pytest.mark.parametrize("use", USES)
@pytest.mark.parametrize("made", UNINITIALISED)
def test_an_instance_never_initialised_is_refused(made, use):
    with pytest.raises(ValueError, match="never initialised"):
        USES[use](UNINITIALISED[made]())


FOREIGN_SELF_USES = {
    "evaluate": lambda other: Propagator.evaluate(other, GRID),
    "order": lambda other: Propagator.order.fget(other),
    "__repr__": lambda other: Propagator.__repr__(other),
    "__getstate__": lambda other: Propagator.__getstate__(other),
}


@pytest.mark.parametrize("use", FOREIGN_SELF_USES)
def test_methods_refuse_another_object_as_self(use):
    for other in (None, 3.0, orbfast.prepare_taylor_coefficients_cpp(EQ_POOL[0], *EARTH)):
        with pytest.raises(TypeError):  # pybind11's refusal for None, the class's otherwise
            FOREIGN_SELF_USES[use](other)


def test_a_propagator_cannot_be_initialised_again():
    prop = Propagator(EQ_POOL[0], *EARTH, order=3)
    before = pickle.loads(pickle.dumps(prop))
    other = Propagator.from_cartesian(CART_POOL[0], *EARTH, order=9)
    for method, call in [
        ("__setstate__", lambda: prop.__setstate__(other.__getstate__())),
        ("__init__", lambda: prop.__init__(EQ_POOL[1], *EARTH, order=2)),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == (
            f"TaylorPropagator is immutable: {method} was called on an instance that is "
            "already initialised"
        )
    same_propagator(prop, before)


PROPAGATOR_CALLABLES = {
    "__init__": Propagator,
    "from_cartesian": Propagator.from_cartesian,
    "evaluate": lambda *a, **k: propagator_pool()[0].evaluate(*a, **k),
    "evaluate_cartesian": lambda *a, **k: propagator_pool()[0].evaluate_cartesian(*a, **k),
    "error_estimate": lambda *a, **k: propagator_pool()[0].error_estimate(*a, **k),
}


@pytest.mark.parametrize("name", PROPAGATOR_CALLABLES)
def test_wrong_argument_lists_to_the_class_are_type_errors(name):
    func = PROPAGATOR_CALLABLES[name]
    for args, kwargs in [((), {}), ((0,) * 7, {}), (([1.0] * 6,) * 5, {"bogus": 1})]:
        with pytest.raises(TypeError, match="incompatible (function|constructor) arguments"):
            func(*args, **kwargs)


# --- orbfast.propagate and orbfast.propagate_many -------------------------------------------
# Both convert and check their own arguments in the order of their parameters (tol before
# order, whose automatic value depends on it; return_info before progress), naming the
# argument in every refusal. What they give is checked against the same call with plain
# arguments and, for a catalogue, against each state propagated alone, to the bit.
#
# A span costs steps in proportion to its length over the orbit's period, so the values
# stay those of real orbits and of hours: states are orbits of the pool (a near-parabolic
# one among them), some with non-finite entries and some degenerate, presented in every
# layout but casts that change their numbers (an orbit cast to int8 is one of seconds, and
# hours of it are millions of steps); offsets are within 3000 s, cast to anything but
# unsigned 64-bit (which makes a negative offset one of 1.8e19 s); the model's values are
# Earth's, ones that leave no orbit bound, ones refused, or refused objects; tol is one of
# a few lengths, none so small that the lowest orders would need millions of steps; the
# estimate of return_info runs a second propagation at a thousandth of tol.

SPAN_POOL = CART_POOL + [KEPLER_FAILS.tolist()]  # with a near-parabolic orbit
SPAN_NOT_FINITE = [math.nan, -math.nan, math.inf, -math.inf]
VALUE_KEEPING_CASTS = [np.float32, np.float16, np.longdouble, np.complex64, np.complex128]
OFFSET_CASTS = [c for c in CAST_DTYPES if c is not np.uint64]


def mostly(usual, *rare, weight=5):
    """`usual`, `weight` times as often as each of `rare` (one_of would not weigh a
    strategy given twice twice)."""
    options = [usual] * weight + list(rare)
    return st.integers(0, len(options) - 1).flatmap(lambda k: options[k])


@st.composite
def span_rows(draw, n):
    """n states: orbits of the pool, some with one or two entries not finite, and some
    degenerate (unbound, at the centre, retrograde equatorial)."""
    out = np.empty((n, 6))
    for i in range(n):
        kind = draw(st.integers(0, 7))
        if kind == 7:
            out[i] = draw(st.sampled_from(list(DEGENERATE_STATES.values())))
            continue
        out[i] = draw(st.sampled_from(SPAN_POOL))
        if kind == 6:
            for _ in range(draw(st.integers(1, 2))):
                out[i, draw(st.integers(0, 5))] = draw(st.sampled_from(SPAN_NOT_FINITE))
    return out


def span_state():
    one = span_rows(1).map(lambda r: r[0])
    other = any_shape.flatmap(lambda s: shaped(st.sampled_from([7000.0, 7.5, math.nan]), s))
    return own_checks_arrays_of(mostly(one, other), VALUE_KEEPING_CASTS)


def span_catalogue():
    usual = st.integers(0, 4).flatmap(span_rows)
    other = any_shape.flatmap(lambda s: shaped(st.sampled_from([7000.0, 7.5]), s))
    return own_checks_arrays_of(mostly(usual, other), VALUE_KEEPING_CASTS)


def span_offsets():
    usual = st.one_of(st.floats(-3000.0, 3000.0), st.sampled_from([0.0, -0.0, 60.0, -60.0]))
    grid = st.integers(0, 6).flatmap(lambda m: shaped(usual, (m,)))
    odd = st.integers(1, 4).flatmap(
        lambda m: shaped(st.one_of(usual, st.sampled_from(SPAN_NOT_FINITE)), (m,))
    )
    other = any_shape.flatmap(lambda s: shaped(usual, s))
    return own_checks_arrays_of(mostly(grid, odd, other), OFFSET_CASTS)


REFUSED_DOUBLES = [case for case in DOUBLE_CASES if case[1] is REJECT]


def model_value(value, others, refused=REFUSED_DOUBLES):
    """(object, value) for J2, Re or mu: mostly the Earth's value as one of several
    objects, sometimes another value (one that leaves no orbit bound, or one refused),
    sometimes a refused object."""
    earth = st.sampled_from(
        [(value, value), (np.float64(value), value), (Decimal(repr(value)), value)]
    )
    other = st.sampled_from(others + [math.nan, math.inf, -math.inf]).map(lambda v: (v, v))
    return mostly(earth, other, st.sampled_from(refused), weight=8)


# A sequence is the zonal model's J2 there (tests/test_zonal_propagation.py), not a refusal.
SPAN_J2_FORMS = "a real number or a sequence (J2, J3, ..., Jn) of zonal coefficients, n <= 8"
SPAN_REFUSED_J2 = [case for case in REFUSED_DOUBLES if not isinstance(case[0], list)]
SPAN_MODEL = [
    ("J2", model_value(EARTH[0], [0.0, 0.25, -1e-3, 1e300], SPAN_REFUSED_J2), NO_DEFAULT),
    ("Re", model_value(EARTH[1], [1.3, 0.0, -EARTH[1]]), NO_DEFAULT),
    ("mu", model_value(EARTH[2], [0.7, 0.0, -EARTH[2]]), NO_DEFAULT),
]
# Below what doubles resolve for any of these orbits (no step, at once), and refusals.
TOL_VALUES = [1e-6, 1e-3, 0.1, 1e300, 1e-300, 5e-324, 0.0, -0.0, -1.0, math.nan, math.inf]
tol_param = mostly(
    st.sampled_from([(v, v) for v in TOL_VALUES[:3]]),
    st.sampled_from([(v, v) for v in TOL_VALUES]),
    st.sampled_from(DOUBLE_CASES),
    weight=4,
)


def span_order_param():
    """The class's orders, and None (the automatic order of tol) where the class refuses it."""
    return order_param([(None, None) if c[0] is None else c for c in ORDER_CASES])


THREADS_CASES = [
    (None, None),
    (1, 1),
    (2, 2),
    (3, 3),
    (4096, 4096),
    (np.int64(2), 2),
    (np.uint8(1), 1),
    (HasIndex(), 3),
    (np.array(2), 2),
    (0, 0),
    (-1, -1),
    (4097, 4097),
    (2**70, 2**70),
    (True, REJECT),
    (np.bool_(True), REJECT),
    (1.0, REJECT),
    (np.float64(2.0), REJECT),
    ("2", REJECT),
    (HasIntOnly(), REJECT),
    (np.array([2]), NUMPY_REFUSES),
]
# transition, return_status and return_info take any object with a truth value.
TRUTH_CASES = [
    True,
    False,
    None,
    0,
    2,
    np.bool_(True),
    np.bool_(False),
    HasBool(True),
    HasBool(False),
    "",
    "no",
    [],
    BoolRaises(),
    np.array([1, 2]),
]
truth = st.one_of(st.booleans(), st.sampled_from(TRUTH_CASES)).map(lambda b: (b, b))


class Recorder:
    """A progress callable that records its calls: (done, total, thread)."""

    def __init__(self):
        self.calls = []

    def __call__(self, done, total):
        self.calls.append((done, total, threading.get_ident()))
        return "ignored"

    def __repr__(self):
        return "Recorder()"


class Stop(Exception):
    pass


class Stopper:
    """A progress callable that stops the call."""

    def __call__(self, done, total):
        raise Stop("stopped by the progress callable")

    def __repr__(self):
        return "Stopper()"


# progress: None, a bool (True draws a tqdm bar), a callable, or anything else (refused).
progress_param = st.one_of(
    st.sampled_from([None, False, True, np.bool_(True), 0, 3, "yes", 1.5]),
    st.builds(Recorder),
    st.builds(Stopper),
).map(lambda p: (p, p))
HAS_TQDM = importlib.util.find_spec("tqdm") is not None


def progress_refusal(progress):
    """The refusal of `progress`, or None."""
    if progress is None or progress is False or callable(progress):
        return None
    if progress is True:
        if HAS_TQDM:
            return None
        return fails(
            TypeError,
            "progress=True needs tqdm (pip install tqdm); pass a callable taking (done, "
            "total) instead",
        )
    return fails(
        TypeError, starts("progress must be None, True or a callable taking (done, total), got ")
    )


STOPPED = fails(Stop, "stopped by the progress callable")


def reported(progress, check):
    """`check`, which also looks at what a Recorder was told."""
    if not isinstance(progress, Recorder):
        return ok(check)

    def check_and_report(out):
        check(out)
        # Fractions on the calling thread, in order, ending with the whole.
        assert progress.calls and progress.calls[-1][:2] == (1.0, 1.0)
        done = [c[0] for c in progress.calls]
        assert done == sorted(done) and 0.0 <= done[0]
        assert {c[1] for c in progress.calls} == {1.0}
        assert {c[2] for c in progress.calls} == {threading.get_ident()}

    return ok(check_and_report)


def span_refusal(state_name, state, t, J2, Re, mu, order, tol):
    """The refusal of the first of these arguments that is refused, or None."""
    if state is REJECT:
        return fails(TypeError, starts(f"{state_name} must be an array-like of numbers, got "))
    if state_name == "y0_cart" and state.shape != (6,):
        return fails(
            ValueError, f"y0_cart must be a single state of shape (6,), got shape {state.shape}"
        )
    # One state (6,) is a catalogue of one.
    if state_name == "Y0_cart" and state.shape != (6,) and (state.ndim != 2 or state.shape[1] != 6):
        return fails(ValueError, f"Y0_cart must be states of shape (N, 6), got shape {state.shape}")
    if t is REJECT:
        return fails(TypeError, starts("t must be an array-like of numbers, got "))
    # propagate takes one time as a grid of one.
    if t.ndim != 1 and not (state_name == "y0_cart" and t.ndim == 0):
        return fails(ValueError, f"t must be a 1-D array of time offsets, got shape {t.shape}")
    for k, x in enumerate(t.reshape(-1).tolist()):
        if not math.isfinite(x):
            return fails(ValueError, f"t must be finite, got {x!r} at index {k}")
    if J2 is REJECT:  # the zonal model's sequence is the other form J2 takes
        return fails(TypeError, starts(f"J2 must be {SPAN_J2_FORMS}, got "))
    refused = model_refusal(J2, Re, mu)
    if refused:
        return refused
    if tol is REJECT:
        return fails(TypeError, starts("tol must be a real number, got "))
    if not (tol > 0.0 and math.isfinite(tol)):
        return fails(ValueError, f"tol must be a positive finite length, got {float(tol)!r}")
    return None if order is None else order_refusal(order)


def is_no_step(text):
    prefix, suffix = NO_STEP.split("{}")
    return text.startswith(prefix) and text.endswith(suffix)


def alone(y0, t, model, order, tol, info=False):
    """propagate() of one state with plain arguments: (status, its result)."""
    try:
        return 0, orbfast.propagate(y0, t, *model, order=order, tol=tol, return_info=info)
    except ValueError as exc:
        assert str(exc) == NOT_BOUND
        return 1, None
    except RuntimeError as exc:
        assert is_no_step(str(exc)) or str(exc).startswith(TOO_LONG), str(exc)
        return (3 if is_no_step(str(exc)) else 4), None


def not_bound(y0, model):
    """Whether a state is refused as no bound orbit: not finite, at the centre, or with an
    energy that is not negative, J2 term included, computed in the engine's operations
    (j2_potential of orbfast/engine/j2_model.hpp) so that the same bits decide."""
    J2, Re, mu = model
    x, y, z, vx, vy, vz = (float(c) for c in y0)
    zz = z * z
    r2 = (x * x + y * y) + zz
    if not np.isfinite(y0).all() or not r2 > 0.0:
        return True
    k = ((1.5 * J2) * mu) * (Re * Re)
    ir2 = 1.0 / r2
    ir1 = math.sqrt(ir2)
    potential = (k / 3.0) * ((ir2 * ir1) * (3.0 * (zz * ir2) - 1.0)) - mu * ir1
    energy = 0.5 * ((vx * vx + vy * vy) + vz * vz) + potential
    return not energy < 0.0


def is_span_info(info, steps_type, error_type):
    assert type(info) is dict and list(info) == ["steps", "error_estimate"]
    assert type(info["steps"]) is steps_type and type(info["error_estimate"]) is error_type


def propagate_oracle(y0_cart, t, J2, Re, mu, order, tol, progress, return_info):
    refused = span_refusal("y0_cart", y0_cart, t, J2, Re, mu, order, tol)
    if refused:
        return refused
    return_info, refused = truth_value(return_info)
    refused = refused or progress_refusal(progress)
    if refused:
        return refused
    model = (J2, Re, mu)
    t = t.reshape(-1)
    status, plain = alone(y0_cart, t, model, order, tol, return_info)
    M = t.shape[0]
    # A state is checked whether or not t holds a time.
    assert (status == 1) == not_bound(y0_cart, model)
    # The propagation runs, and reports its end, before a state's failure is raised.
    if isinstance(progress, Stopper):
        return STOPPED
    if status:
        return {
            1: fails(ValueError, NOT_BOUND),
            3: fails(RuntimeError, is_no_step),
            4: fails(RuntimeError, starts(TOO_LONG)),
        }[status]

    def check(out):
        assert type(out) is tuple and len(out) == 2 + return_info
        is_array(out[0], (M, 6))
        is_array(out[1], (6, 6, M))
        for got, expected in zip(out[:2], plain):
            assert_bitwise_equal(got, expected)
        if return_info:
            is_span_info(out[2], int, float)
            assert out[2]["steps"] == plain[2]["steps"]
            assert_bitwise_equal(out[2]["error_estimate"], plain[2]["error_estimate"])

    return reported(progress, check)


def recording_warnings(func):
    """func, returning its result with the texts of the RuntimeWarnings it gave (not
    their subclasses: NumPy's cast of complex input gives a ComplexWarning)."""

    def call(*args, **kwargs):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = func(*args, **kwargs)
        return result, [str(w.message) for w in caught if w.category is RuntimeWarning]

    return call


def truth_value(obj):
    """(value, None) or (None, the outcome of the exception bool() raises)."""
    try:
        return bool(obj), None
    except Exception as exc:  # noqa: BLE001 - the exception is the expected outcome
        return None, fails(type(exc), str(exc))


def propagate_many_oracle(
    Y0_cart, t, J2, Re, mu, order, tol, transition, threads, return_status, progress, return_info
):
    refused = span_refusal("Y0_cart", Y0_cart, t, J2, Re, mu, order, tol)
    if refused:
        return refused
    transition, refused = truth_value(transition)
    if refused:
        return refused
    if threads is REJECT:
        return fails(TypeError, starts("threads must be an integer or None, got "))
    if threads is NUMPY_REFUSES:
        return fails(TypeError, None)
    if threads is not None and not 1 <= threads <= 4096:
        return fails(ValueError, f"threads must be between 1 and 4096, got {threads}")
    return_status, refused = truth_value(return_status)
    if refused:
        return refused
    return_info, refused = truth_value(return_info)
    refused = refused or progress_refusal(progress)
    if refused:
        return refused
    model = (J2, Re, mu)
    Y0_cart = Y0_cart.reshape(-1, 6)
    N, M = Y0_cart.shape[0], t.shape[0]
    singles = [alone(y0, t, model, order, tol, return_info) for y0 in Y0_cart]
    codes = [status for status, _ in singles]
    for y0, status in zip(Y0_cart, codes):
        assert (status == 1) == not_bound(y0, model)
    if isinstance(progress, Stopper):
        return STOPPED

    def check(out):
        out, texts = out
        asked = transition + return_status + return_info
        parts = list(out) if asked else [out]
        assert len(parts) == 1 + asked
        if asked:
            assert type(out) is tuple
        is_array(parts[0], (N, M, 6))
        if transition:
            is_array(parts[1], (N, 6, 6, M))
        if return_status:
            status = parts[1 + transition]
            assert type(status) is np.ndarray and status.dtype == np.int8
            assert status.shape == (N,) and status.tolist() == codes
        if return_info:
            info = parts[-1]
            is_span_info(info, np.ndarray, np.ndarray)
            assert info["steps"].dtype == np.uint64 and info["steps"].shape == (N,)
            is_array(info["error_estimate"], (N,))
        for k, (code, plain) in enumerate(singles):
            if code:
                assert np.isnan(parts[0][k]).all()
                if transition:
                    assert np.isnan(parts[1][k]).all()
                continue
            assert_bitwise_equal(parts[0][k], plain[0])
            if transition:
                assert_bitwise_equal(parts[1][k], plain[1])
            if return_info:
                assert info["steps"][k] == plain[2]["steps"]
                assert_bitwise_equal(info["error_estimate"][k], plain[2]["error_estimate"])
        failed = [k for k, code in enumerate(codes) if code]
        if failed and not return_status:
            assert texts == [
                f"{len(failed)} of {N} states could not be propagated (the first is row "
                f"{failed[0]}); their rows are NaN. Pass return_status=True for the status "
                "of each state."
            ]
        else:
            assert texts == []

    return reported(progress, check)


@FUZZ_SETTINGS
@given(data=st.data())
def test_propagate(data):
    params = [
        ("y0_cart", span_state(), NO_DEFAULT),
        ("t", span_offsets(), NO_DEFAULT),
        *SPAN_MODEL,
        ("order", span_order_param(), None),
        ("tol", tol_param, 1e-6),
        ("progress", progress_param, None),
        ("return_info", truth, False),
    ]
    run(orbfast.propagate, data.draw(calls(params)), propagate_oracle, True)


@FUZZ_SETTINGS
@given(data=st.data())
def test_propagate_many(data):
    params = [
        ("Y0_cart", span_catalogue(), NO_DEFAULT),
        ("t", span_offsets(), NO_DEFAULT),
        *SPAN_MODEL,
        ("order", span_order_param(), None),
        ("tol", tol_param, 1e-6),
        ("transition", truth, False),
        ("threads", st.sampled_from(THREADS_CASES), None),
        ("return_status", truth, False),
        ("progress", progress_param, None),
        ("return_info", truth, False),
    ]
    call = data.draw(calls(params))
    run(recording_warnings(orbfast.propagate_many), call, propagate_many_oracle, True)


# --- derivfast ----------------------------------------------------------------------------

usual_series = st.floats(-10.0, 10.0)
series_element = st.one_of(usual_series, usual_series, wild_floats)


def single_value(value, reference, index):
    assert type(value) is float, type(value)
    with_reference(lambda: reference()[index], lambda ref: assert_bitwise_equal(value, ref))


def series(value, reference, length):
    is_array(value, (length,))
    with_reference(reference, lambda ref: assert_bitwise_equal(value, ref))


def is_plain_zero(out):
    assert type(out) is float and out == 0.0 and math.copysign(1.0, out) == 1.0, repr(out)


def derivative_oracle(limit, short, messages, reference):
    """limit: the most elements supported; short: below this count the binding answers
    itself; messages: (single-value message, series message)."""

    def oracle(a_vector, do_one, a_d_vector=None):
        n = a_vector.size
        if a_d_vector is not None and a_d_vector.size != n:
            return fails(RuntimeError, "Array sizes must match")
        args = [a_vector.ravel()] + ([] if a_d_vector is None else [a_d_vector.ravel()])
        length = n - (short - 1)  # n outputs for the inverse, n - 1 for the product
        if n < short:
            if do_one or short == 1:
                return ok(is_plain_zero)
            return ok(lambda out: is_array(out, (0,)))
        if n > limit:
            return fails(RuntimeError, messages[0] if do_one else messages[1])
        if do_one:
            return ok(lambda out: single_value(out, lambda: reference(*args), -1))
        return ok(lambda out: series(out, lambda: reference(*args), length))

    return oracle


INVERSE_MESSAGES = (
    "Derivatives of inverse beyond 4th order not implemented for do_one=True.",
    "Derivatives of inverse beyond 4th order not implemented for do_one=False.",
)
INVERSE_PARTIAL_MESSAGES = ("Only up to 4th-order available", "Beyond 4th order not implemented.")
PRODUCT_MESSAGES = ("Derivatives of product beyond 5th order not implemented.",) * 2
PRODUCT_PARTIAL_MESSAGES = (
    "Partials of product derivatives beyond 5th order not implemented.",
) * 2

DERIVFAST_FUNCTIONS = [
    (
        derivfast.derivatives_of_inverse,
        False,
        derivative_oracle(5, 1, INVERSE_MESSAGES, ref_deriv.inverse),
    ),
    (
        derivfast.derivatives_of_inverse_wrt_param,
        True,
        derivative_oracle(5, 1, INVERSE_PARTIAL_MESSAGES, ref_deriv.inverse_wrt_param),
    ),
    (
        derivfast.derivatives_of_product,
        False,
        derivative_oracle(6, 2, PRODUCT_MESSAGES, ref_deriv.product),
    ),
    (
        derivfast.derivatives_of_product_wrt_param,
        True,
        derivative_oracle(6, 2, PRODUCT_PARTIAL_MESSAGES, ref_deriv.product_wrt_param),
    ),
]


@pytest.mark.parametrize(
    "func, partial, oracle", DERIVFAST_FUNCTIONS, ids=[f[0].__name__ for f in DERIVFAST_FUNCTIONS]
)
@FUZZ_SETTINGS
@given(data=st.data())
def test_derivfast(func, partial, oracle, data):
    n = data.draw(st.integers(0, 8))
    params = [("a_vector", arrays_of(counted(series_element, n)), NO_DEFAULT)]
    if partial:
        params.append(("a_d_vector", arrays_of(counted(series_element, n)), NO_DEFAULT))
    params.append(("do_one", bools, False))
    run(func, data.draw(calls(params)), oracle)


# --- arity ----------------------------------------------------------------------------------

ALL_FUNCTIONS = public_functions()


@pytest.mark.parametrize("func", ALL_FUNCTIONS, ids=[f.__name__ for f in ALL_FUNCTIONS])
def test_wrong_argument_lists_are_type_errors(func):
    prefix = f"{func.__name__}(): incompatible function arguments"
    # Thirteen arguments are more than any function takes (propagate_many takes twelve).
    for args, kwargs in [((), {}), ((0,) * 13, {}), (([1.0] * 6,) * 6, {"bogus": 1})]:
        with pytest.raises(TypeError) as info:
            func(*args, **kwargs)
        assert str(info.value).startswith(prefix)
