"""derivfast: derivatives of 1/a(t) and of a(t)*a'(t), and their parameter partials."""

import math
import re
from fractions import Fraction

import numpy as np
import pytest
import reference_derivfast as ref
from conftest import assert_bitwise_equal

import derivfast as df

INV = df.derivatives_of_inverse
INV_P = df.derivatives_of_inverse_wrt_param
PROD = df.derivatives_of_product
PROD_P = df.derivatives_of_product_wrt_param

# name -> (function, takes a_d_vector, highest accepted length, orders lost to the length)
FUNCS = {
    "inverse": (INV, False, 5, 0),
    "inverse_wrt_param": (INV_P, True, 5, 0),
    "product": (PROD, False, 6, 1),
    "product_wrt_param": (PROD_P, True, 6, 1),
}
REFERENCE = {
    "inverse": ref.inverse,
    "inverse_wrt_param": ref.inverse_wrt_param,
    "product": ref.product,
    "product_wrt_param": ref.product_wrt_param,
}


def call(name, a, d=None, **kw):
    fn, partial, _, _ = FUNCS[name]
    return fn(a, d, **kw) if partial else fn(a, **kw)


def assert_series(result, expected_len):
    assert type(result) is np.ndarray
    assert result.dtype == np.float64 and result.shape == (expected_len,)
    assert result.flags.c_contiguous and result.flags.writeable


def assert_single(result):
    assert type(result) is float


@pytest.fixture
def rng():
    return np.random.default_rng(20240611)


def random_series(rng, n):
    """A derivative series with a0 kept away from zero and mixed magnitudes elsewhere."""
    a = rng.uniform(-5.0, 5.0, n) * 10.0 ** rng.uniform(-2.0, 2.0, n)
    a[0] = rng.choice([-1.0, 1.0]) * rng.uniform(0.3, 4.0)
    return a


# ---------------------------------------------------------------- module surface

TABLE = [
    (
        "derivatives_of_inverse",
        "a_vector, do_one",
        "Computes the derivatives of the inverse of a scalar function",
    ),
    (
        "derivatives_of_inverse_wrt_param",
        "a_vector, a_d_vector, do_one",
        "Computes the partial derivatives of the derivatives of f(t) = 1/a(t)",
    ),
    (
        "derivatives_of_product",
        "a_vector, do_one",
        "Computes derivatives of the product f(t) = a(t) * a'(t)",
    ),
    (
        "derivatives_of_product_wrt_param",
        "a_vector, a_d_vector, do_one",
        "Computes the partial derivatives of the derivatives of f(t) = a(t) * a'(t)",
    ),
]


def test_module_docstring_and_registration_order():
    assert df.__doc__ == "C++ accelerated mathematical utility functions"
    registered = [k for k in vars(df) if k.startswith("derivatives_")]
    assert registered == [row[0] for row in TABLE]


@pytest.mark.parametrize("name, params, doc", TABLE)
def test_function_signature_and_docstring(name, params, doc):
    text = getattr(df, name).__doc__
    signature, blank, body = text.split("\n", 2)
    assert blank == "" and body.strip() == doc
    assert signature.startswith(name + "(") and signature.endswith(") -> object")
    assert re.findall(r"(\w+):", signature[len(name) :]) == params.split(", ")
    assert "do_one: bool = False" in signature


# ---------------------------------------------------------------- worked values

# (function, args, series expected); single-value mode must give the last element.
EXAMPLES = [
    pytest.param(INV, ([2.0, 1.0],), [0.5, -0.25], id="inverse-[2,1]"),
    pytest.param(INV, ([1, 1, 0, 0, 0],), [1, -1, 2, -6, 24], id="inverse-1+t"),
    pytest.param(
        INV_P, ([1, 1, 0, 0, 0], [1, 0, 0, 0, 0]), [-1, 2, -6, 24, -120], id="inverse-partial-shift"
    ),
    pytest.param(
        INV_P, ([1, 1, 0, 0, 0], [0, 1, 0, 0, 0]), [0, -1, 4, -18, 96], id="inverse-partial-slope"
    ),
    pytest.param(INV_P, ([2.0, 1.0], [2.0, 1.0]), [-0.5, 0.25], id="inverse-partial-self"),
    pytest.param(INV_P, ([2.0, 1.0], [1.0, 0.0]), [-0.25, 0.25], id="inverse-partial-[1,0]"),
    pytest.param(PROD, ([2.0, 3.0, 5.0],), [6.0, 19.0], id="product-[2,3,5]"),
    pytest.param(PROD, ([1] * 6,), [1, 2, 4, 8, 16], id="product-exp"),
    pytest.param(PROD, ([0, 1, 0, 0, 0, 0],), [0, 1, 0, 0, 0], id="product-t"),
    pytest.param(PROD_P, ([2.0, 3.0], [1.0, 0.0]), [3.0], id="product-partial-[2,3]"),
    pytest.param(PROD_P, ([1] * 6, [1] * 6), [2, 4, 8, 16, 32], id="product-partial-self"),
]


@pytest.mark.parametrize("fn, args, expected", EXAMPLES)
def test_worked_values(fn, args, expected):
    series = fn(*args)
    assert_series(series, len(expected))
    np.testing.assert_array_equal(series, expected)
    single = fn(*args, do_one=True)
    assert_single(single)
    assert single == expected[-1]


# ---------------------------------------------------------------- bitwise against the closed forms


@pytest.mark.parametrize("name", FUNCS)
def test_every_length_matches_written_formulas_bitwise(name, rng):
    _, partial, top, lost = FUNCS[name]
    for n in range(1 + lost, top + 1):
        for _ in range(200):
            a = random_series(rng, n)
            d = rng.uniform(-5.0, 5.0, n) * 10.0 ** rng.uniform(-2.0, 2.0, n) if partial else None
            expected = REFERENCE[name](a, d) if partial else REFERENCE[name](a)
            series = call(name, a, d)
            assert_series(series, n - lost)
            assert_bitwise_equal(series, expected)
            # Single-value mode evaluates the same expression for the top order alone.
            assert_bitwise_equal(call(name, a, d, do_one=True), expected[-1])


# ---------------------------------------------------------------- mathematical identities


def taylor(derivs):
    """Exact Taylor coefficients a_k / k! of a derivative series."""
    return [Fraction(x) / math.factorial(k) for k, x in enumerate(derivs)]


def mul(x, y):
    return [sum(x[j] * y[k - j] for j in range(k + 1)) for k in range(min(len(x), len(y)))]


def reciprocal(c):
    b = [1 / c[0]]
    for k in range(1, len(c)):
        b.append(-sum(c[j] * b[k - j] for j in range(1, k + 1)) / c[0])
    return b


def slope(c):
    return [(k + 1) * c[k + 1] for k in range(len(c) - 1)]


def to_derivs(coeffs):
    return [float(x * math.factorial(k)) for k, x in enumerate(coeffs)]


# Exact derivative series a_k and parameter partials d_k at one instant. Any such pair is
# realised by a(t; p) = sum_k (a_k + p d_k) t^k / k!, so the truths below are exact.
IDENTITY_CASES = [
    pytest.param([1, 1, 1, 0, -3, -8], [0, 1, 1, 0.5, -2, -3.5], id="exp(sin t)"),
    pytest.param(
        [-1.5, 0.25, 3.0, -2.0, 0.5, 6.0], [0.5, -1.0, 0.0, 2.5, -0.75, 1.0], id="polynomial"
    ),
    pytest.param(
        [3.0, -0.5, 0.125, 1.0, -4.0, 2.0], [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], id="p-shifts-a"
    ),
]


@pytest.mark.parametrize("a, d", IDENTITY_CASES)
def test_inverse_matches_exact_series_of_reciprocal(a, d):
    a, d = a[:5], d[:5]
    c, e = taylor(a), taylor(d)
    b = reciprocal(c)
    f = to_derivs(b)
    g = to_derivs([-x for x in mul(e, mul(b, b))])  # d(1/a)/dp = -(da/dp)/a^2
    np.testing.assert_allclose(INV(a), f, rtol=1e-13, atol=1e-13 * max(map(abs, f)))
    np.testing.assert_allclose(INV_P(a, d), g, rtol=1e-13, atol=1e-13 * max(map(abs, g)))


@pytest.mark.parametrize("a, d", IDENTITY_CASES)
def test_product_matches_exact_series_of_a_times_slope(a, d):
    c, e = taylor(a), taylor(d)
    f = to_derivs(mul(c, slope(c)))
    g = to_derivs([x + y for x, y in zip(mul(e, slope(c)), mul(c, slope(e)))])
    np.testing.assert_allclose(PROD(a), f, rtol=1e-14, atol=1e-14 * max(map(abs, f)))
    np.testing.assert_allclose(PROD_P(a, d), g, rtol=1e-14, atol=1e-14 * max(map(abs, g)))


def test_partial_identities_on_random_series(rng):
    for _ in range(50):
        a5, a6 = random_series(rng, 5), random_series(rng, 6)
        d6 = random_series(rng, 6)
        # Scaling a by 1 + p scales 1/a by 1/(1 + p) and a*a' by (1 + p)^2.
        np.testing.assert_allclose(INV_P(a5, a5), -INV(a5), rtol=1e-9, atol=1e-9)
        np.testing.assert_allclose(PROD_P(a6, a6), 2 * PROD(a6), rtol=1e-12, atol=1e-9)
        # The product partial is a symmetric bilinear form in the two series.
        np.testing.assert_allclose(PROD_P(a6, d6), PROD_P(d6, a6), rtol=1e-12, atol=1e-9)


# ---------------------------------------------------------------- which inputs each order reads


@pytest.mark.parametrize(
    "name, poison",
    [(name, series) for name in FUNCS for series in ("ad" if FUNCS[name][1] else "a")],
)
def test_order_k_reads_nothing_past_its_own_inputs(name, poison, rng):
    """A NaN at index j leaves every lower order bit-identical and reaches every other."""
    _, partial, top, lost = FUNCS[name]
    a, d = random_series(rng, top), random_series(rng, top)
    clean = call(name, a, d if partial else None)
    for j in range(top):
        pa, pd = a.copy(), d.copy()
        (pa if poison == "a" else pd)[j] = np.nan
        out = call(name, pa, pd if partial else None)
        first_hit = max(j - lost, 0)
        assert_bitwise_equal(out[:first_hit], clean[:first_hit])
        assert np.isnan(out[first_hit:]).all(), (j, out)
        # The same series, cut just before the poisoned element, is unaffected as well.
        if j - lost >= 1:
            cut = call(name, pa[:j], pd[:j] if partial else None)
            assert_bitwise_equal(cut, clean[: j - lost])


@pytest.mark.parametrize(
    "fn, args, expected",
    [
        pytest.param(INV, ([0.0],), [math.inf], id="1/0"),
        pytest.param(INV, ([0.0, 1.0, 0.0],), [math.inf, -math.inf, math.nan], id="a0=0"),
        pytest.param(INV, ([-0.0, 1.0],), [-math.inf, -math.inf], id="a0=-0"),
        pytest.param(INV_P, ([0.0, 1.0], [1.0, 0.0]), [-math.inf, math.nan], id="partial-a0=0"),
        pytest.param(INV, ([math.inf, 1.0],), [0.0, -0.0], id="a0=inf"),
        pytest.param(PROD, ([math.inf, 0.0, 1.0],), [math.nan, math.inf], id="product-inf*0"),
    ],
)
def test_degenerate_inputs_give_ieee_values_without_error(fn, args, expected):
    assert_bitwise_equal(fn(*args), expected)
    assert_bitwise_equal(fn(*args, do_one=True), expected[-1])


# ---------------------------------------------------------------- limits, sizes, short input

# The messages are public texts, pinned here word for word (their one table in the C++ is
# in derivfast/series.hpp).
LIMITS = [
    (INV, 1, 6, True, "Derivatives of inverse beyond 4th order not implemented for do_one=True."),
    (INV, 1, 6, False, "Derivatives of inverse beyond 4th order not implemented for do_one=False."),
    (INV_P, 2, 6, True, "Only up to 4th-order available"),
    (INV_P, 2, 6, False, "Beyond 4th order not implemented."),
    (PROD, 1, 7, True, "Derivatives of product beyond 5th order not implemented."),
    (PROD, 1, 7, False, "Derivatives of product beyond 5th order not implemented."),
    (PROD_P, 2, 7, True, "Partials of product derivatives beyond 5th order not implemented."),
    (PROD_P, 2, 7, False, "Partials of product derivatives beyond 5th order not implemented."),
]


@pytest.mark.parametrize("fn, nargs, length, do_one, message", LIMITS)
@pytest.mark.parametrize("extra", [0, 5])
def test_too_long_input_raises_its_message(fn, nargs, length, do_one, message, extra):
    args = [np.ones(length + extra)] * nargs
    with pytest.raises(RuntimeError) as excinfo:
        fn(*args, do_one=do_one)
    assert str(excinfo.value) == message


@pytest.mark.parametrize("fn", [INV_P, PROD_P])
@pytest.mark.parametrize(
    "a, d", [([1.0, 2.0], [1.0]), ([], [1.0]), ([1.0], []), ([1.0] * 9, [1.0] * 8)]
)
@pytest.mark.parametrize("do_one", [False, True])
def test_size_mismatch_is_checked_before_anything_else(fn, a, d, do_one):
    # Empty, too long or not: the size check comes first.
    with pytest.raises(RuntimeError, match="^Array sizes must match$"):
        fn(a, d, do_one=do_one)


@pytest.mark.parametrize(
    "fn, args",
    [
        (INV, ([],)),
        (INV_P, ([], [])),
    ],
)
@pytest.mark.parametrize("do_one", [False, True])
def test_empty_inverse_input_is_float_zero_in_both_modes(fn, args, do_one):
    result = fn(*args, do_one=do_one)
    assert_single(result)
    assert result == 0.0


@pytest.mark.parametrize(
    "fn, args",
    [
        (PROD, ([],)),
        (PROD, ([4.0],)),
        (PROD_P, ([], [])),
        (PROD_P, ([4.0], [1.0])),
    ],
)
def test_product_without_any_order_is_empty_or_zero(fn, args):
    assert_series(fn(*args), 0)
    single = fn(*args, do_one=True)
    assert_single(single)
    assert single == 0.0


# ---------------------------------------------------------------- argument conversion


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda x: [int(v) for v in x], id="int-list"),
        pytest.param(tuple, id="tuple"),
        pytest.param(lambda x: np.asarray(x, dtype=np.float32), id="float32"),
        pytest.param(lambda x: np.asarray(x, dtype=np.int64), id="int64"),
        pytest.param(lambda x: np.asarray(x).reshape(2, 3), id="2x3-C"),
        pytest.param(lambda x: np.asfortranarray(np.asarray(x).reshape(2, 3)), id="2x3-Fortran"),
        pytest.param(lambda x: np.repeat(np.asarray(x), 2)[::2], id="strided"),
    ],
)
def test_array_likes_are_read_flattened_in_row_major_order(make):
    base = np.array([2.0, -3.0, 1.0, 4.0, -1.0, 5.0])
    d = np.array([1.0, 0.0, 2.0, -1.0, 3.0, 1.0])
    assert_bitwise_equal(PROD(make(base)), ref.product(base))
    assert_bitwise_equal(PROD_P(make(base), make(d)), ref.product_wrt_param(base, d))


def test_scalar_counts_as_one_element_and_inputs_are_not_modified():
    assert_bitwise_equal(INV(4.0), [0.25])
    a = np.array([2.0, 3.0, 5.0])
    d = np.array([1.0, 1.0, 1.0])
    PROD_P(a, d)
    INV_P(a, d, do_one=True)
    assert_bitwise_equal(a, [2.0, 3.0, 5.0])
    assert_bitwise_equal(d, [1.0, 1.0, 1.0])


def test_partial_series_may_differ_in_shape_but_not_in_count():
    a = np.arange(1.0, 7.0)
    assert_bitwise_equal(PROD_P(a.reshape(3, 2), a), ref.product_wrt_param(a, a))


@pytest.mark.parametrize(
    "flag, single",
    [
        (True, True),
        (np.bool_(True), True),
        (1, True),
        (1.0, True),
        (False, False),
        (np.bool_(False), False),
        (0, False),
        (None, False),
    ],
)
def test_do_one_accepts_bool_like_values(flag, single):
    result = INV([2.0, 1.0], do_one=flag)
    if single:
        assert_single(result)
        assert result == -0.25
    else:
        assert_series(result, 2)


@pytest.mark.parametrize(
    "fn, args",
    [
        pytest.param(INV, ([2.0], "yes"), id="string-do_one"),
        pytest.param(PROD, ([2.0, 1.0], [True]), id="list-do_one"),
        pytest.param(INV, ("abc",), id="string-array"),
        pytest.param(INV_P, ([1.0], [object()]), id="object-array"),
    ],
)
def test_unconvertible_arguments_raise_type_error(fn, args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        fn(*args)


def test_keyword_calls():
    assert INV(a_vector=[2.0], do_one=True) == 0.5
    assert_bitwise_equal(PROD_P(a_d_vector=[1.0, 0.0], a_vector=[2.0, 3.0]), [3.0])
    assert INV_P(do_one=True, a_vector=[2.0, 1.0], a_d_vector=[1.0, 0.0]) == 0.25
    assert_bitwise_equal(PROD(a_vector=[2.0, 3.0, 5.0]), [6.0, 19.0])
