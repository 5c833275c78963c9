"""Hypothesis strategies for argument fuzzing: the same numbers presented as many kinds of
Python object, wild values, wrong shapes and wrong types, each paired with what the
argument conversion of the modules makes of it.

An array argument is drawn as float64 values first and then presented: as a C, Fortran,
strided, reversed, misaligned, byte-swapped, read-only or masked array, cast to another
dtype (ints, float32/16, bool, complex, object), as a list or tuple, or swapped for an
object NumPy cannot turn into numbers at all. What the module must see is whatever
NumPy's forced cast to float64 gives (`converted`), or nothing when NumPy refuses; the
modules then raise pybind11's TypeError. The class and functions that check their own
arguments refuse masked and object arrays as well (own_checks_arrays_of). Scalar arguments
come from tables of objects tagged with the value the documented caster gives them, or
REJECT.
"""

import ctypes
import math
import os
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

# Modest by default so the suite stays quick; KELVANE_FUZZ_EXAMPLES=5000 for a long run.
FUZZ_SETTINGS = settings(
    max_examples=int(os.environ.get("KELVANE_FUZZ_EXAMPLES", "60")),
    deadline=None,  # native code under ASan or a loaded CI box has no useful deadline
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)

REJECT = object()  # the argument conversion refuses this object


# --- scalar arguments ---------------------------------------------------------------------


class HasFloat:
    def __float__(self):
        return 2.5

    def __repr__(self):
        return "HasFloat()"


class HasIndex:
    def __index__(self):
        return 3

    def __repr__(self):
        return "HasIndex()"


class HasIntOnly:
    def __int__(self):
        return 4

    def __repr__(self):
        return "HasIntOnly()"


class HasBool:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value

    def __repr__(self):
        return f"HasBool({self.value})"


class BoolRaises:
    def __bool__(self):
        raise ValueError("no truth value")

    def __repr__(self):
        return "BoolRaises()"


# `double`: floats, ints, and anything with a float or index conversion.
DOUBLE_CASES = [
    (0, 0.0),
    (-7, -7.0),
    (True, 1.0),
    (2**70, float(2**70)),
    (np.float32(2.5), 2.5),
    (np.float16(-0.5), -0.5),
    (np.int64(7), 7.0),
    (np.uint8(200), 200.0),
    (np.bool_(True), 1.0),
    (Decimal("2.5"), 2.5),
    (Fraction(1, 3), 1 / 3),
    (HasFloat(), 2.5),
    (HasIndex(), 3.0),
    (np.array(4.0), 4.0),
    (None, REJECT),
    ("1.5", REJECT),
    (b"1", REJECT),
    (1 + 2j, REJECT),
    (10**400, REJECT),
    (object(), REJECT),
    ([1.0], REJECT),
    (HasIntOnly(), REJECT),
    (HasBool(True), REJECT),
    ({}, REJECT),
]

# `int`: integers and numbers that convert to one, never a float, and only 32-bit values.
INT_CASES = [
    (True, 1),
    (np.int64(1), 1),
    (np.int8(2), 2),
    (np.uint16(3), 3),
    (HasIndex(), 3),
    (HasIntOnly(), 4),
    (Decimal("1"), 1),
    (np.float32(1.0), 1),
    (2**31 - 1, 2**31 - 1),
    (-(2**31), -(2**31)),
    (1.0, REJECT),
    (2.5, REJECT),
    (np.float64(1.0), REJECT),
    (math.nan, REJECT),
    (2**31, REJECT),
    (-(2**31) - 1, REJECT),
    (2**40, REJECT),
    (np.int64(2**40), REJECT),
    (None, REJECT),
    ("1", REJECT),
    (HasFloat(), REJECT),
    (object(), REJECT),
    ([1], REJECT),
    (np.float32(math.nan), REJECT),
]

# `bool`: True/False, NumPy booleans, None as false, and any object whose number
# protocol gives a truth value.
BOOL_CASES = [
    (True, True),
    (False, False),
    (None, False),
    (0, False),
    (1, True),
    (2, True),
    (0.0, False),
    (1.5, True),
    (math.nan, True),
    (np.bool_(True), True),
    (np.bool_(False), False),
    (np.int64(0), False),
    (HasBool(False), False),
    (HasBool(True), True),
    (1 + 2j, True),
    ("yes", REJECT),
    ("", REJECT),
    (b"", REJECT),
    ([], REJECT),
    ([1], REJECT),
    (object(), REJECT),
    (BoolRaises(), REJECT),
    (HasFloat(), REJECT),
    (np.array([1, 2]), REJECT),
]

SPECIAL_FLOATS = [
    0.0,
    -0.0,
    math.nan,
    -math.nan,
    math.inf,
    -math.inf,
    1e300,
    -1e300,
    1.7976931348623157e308,
    5e-324,
    -5e-324,
    2.2250738585072014e-308,
    1e-300,
    1e-16,
    1.0,
]

wild_floats = st.one_of(
    st.sampled_from(SPECIAL_FLOATS), st.floats(allow_nan=True, allow_infinity=True)
)


def tagged(cases):
    return st.sampled_from(cases)


def doubles(usual):
    """(object, value) for a `double` parameter, mostly `usual` values."""
    plain = usual.map(lambda v: (v, v))
    return st.one_of(plain, plain, plain, wild_floats.map(lambda v: (v, v)), tagged(DOUBLE_CASES))


def small_ints(usual):
    """(object, value) for an `int` parameter, mostly `usual` values; the tagged cases
    keep only small accepted values, since the one such parameter that counts loops
    (max_iter) must not make a never-converging call run for minutes."""
    plain = usual.map(lambda v: (v, v))
    return st.one_of(
        plain, plain, plain, tagged([c for c in INT_CASES if c[1] is REJECT or abs(c[1]) < 100])
    )


bools = tagged(BOOL_CASES)


# --- array arguments ----------------------------------------------------------------------


class NotNumbers:
    def __repr__(self):
        return "NotNumbers()"


BAD_ARRAYS = [
    {"a": 1.0},
    {1.0, 2.0},
    NotNumbers(),
    "abc",
    b"\x00\x01",
    [1.0, [2.0, 3.0]],
    [[1.0, 2.0], [3.0]],
    np.array(["x", "1"]),
    np.array([10**400], dtype=object),
    np.array([object()], dtype=object),
    (lambda: 0),
    1 + 2j,
    [None, "z"],
]

ODD_ELEMENTS = [
    None,
    "1.5",
    "abc",
    10**400,
    Decimal("2.5"),
    Fraction(1, 3),
    3 + 4j,
    [1.0],
    object(),
    HasFloat(),
    HasIndex(),
    True,
]

CAST_DTYPES = [
    np.float32,
    np.float16,
    np.int8,
    np.int32,
    np.int64,
    np.uint8,
    np.uint64,
    np.bool_,
    np.complex64,
    np.complex128,
    np.longdouble,
]


def convert(obj):
    """What the modules see: NumPy's forced cast to a float64 array, or REJECT."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return np.array(obj, dtype=np.float64)
        except Exception:
            return REJECT


def _cast(values, dtype):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if dtype is np.complex64 or dtype is np.complex128:
            return (values + 0.5j).astype(dtype)
        return values.astype(dtype)


def _misaligned(values):
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(values.dtype).reshape(values.shape)
    out[...] = values
    return out


@st.composite
def presented(draw, values, casts=CAST_DTYPES):
    """`values` (a float64 array) as one of many objects, or a wrong object; a cast is
    to one of `casts`."""
    values = np.asarray(values, dtype=np.float64)
    how = draw(
        st.sampled_from(
            [
                "c",
                "c",
                "c",
                "c",
                "fortran",
                "strided",
                "reversed",
                "misaligned",
                "misaligned",
                "bigendian",
                "readonly",
                "masked",
                "cast",
                "cast",
                "object",
                "odd-object",
                "list",
                "tuple",
                "list",
                "bad",
            ]
        )
    )
    if how == "c":
        return values.copy()
    if how == "fortran":
        return np.asfortranarray(values)
    if how == "strided":
        if values.ndim == 0:
            return values.copy()
        big = np.zeros(values.shape[:-1] + (values.shape[-1] * 2 + 1,))
        big[..., 1::2] = values
        return big[..., 1::2]
    if how == "reversed":
        if values.ndim == 0:
            return values.copy()
        return values[::-1].copy()[::-1]
    if how == "misaligned":
        return _misaligned(values)
    if how == "bigendian":
        return values.astype(">f8")
    if how == "readonly":
        out = values.copy()
        out.setflags(write=False)
        return out
    if how == "masked":
        mask = draw(st.lists(st.booleans(), min_size=values.size, max_size=values.size))
        return np.ma.masked_array(values, mask=np.reshape(mask, values.shape))
    if how == "cast":
        return _cast(values, draw(st.sampled_from(casts)))
    if how == "object":
        return values.astype(object)
    if how == "odd-object":
        out = values.astype(object)
        if out.size:
            out.flat[draw(st.integers(0, out.size - 1))] = draw(st.sampled_from(ODD_ELEMENTS))
        return out
    if how == "list":
        return values.tolist()
    if how == "tuple":
        out = values.tolist()
        return tuple(out) if isinstance(out, list) else out
    return draw(st.sampled_from(BAD_ARRAYS))


def arrays_of(values, casts=CAST_DTYPES):
    """(object, converted) for an array parameter whose float64 values come from `values`
    (cast, when it is, to one of `casts`)."""
    return values.flatmap(lambda v: presented(v, casts)).map(lambda obj: (obj, convert(obj)))


def own_checks_convert(obj):
    """What a function that checks its own arrays sees: NumPy's conversion, except that
    masked arrays (whose mask it would drop) and object arrays are refused."""
    if isinstance(obj, np.ma.MaskedArray) or (isinstance(obj, np.ndarray) and obj.dtype == object):
        return REJECT
    return convert(obj)


def own_checks_arrays_of(values, casts=CAST_DTYPES):
    """arrays_of for the class and the functions that check their own arguments."""
    return values.flatmap(lambda v: presented(v, casts)).map(
        lambda obj: (obj, own_checks_convert(obj))
    )


@st.composite
def shaped(draw, element, shape):
    n = int(np.prod(shape)) if len(shape) else 1
    flat = draw(st.lists(element, min_size=n, max_size=n))
    return np.array(flat, dtype=np.float64).reshape(shape)


# Shapes of zero to three dimensions, small enough that their values fit Hypothesis's
# data budget.
any_shape = st.one_of(
    st.just(()),
    st.tuples(st.integers(0, 8)),
    st.tuples(st.integers(0, 5), st.integers(0, 8)),
    st.tuples(st.integers(0, 3), st.integers(0, 3), st.integers(0, 7)),
)


@st.composite
def rows_from(draw, pool, n, usual_scale=1.0):
    """n rows of six: realistic rows from `pool`, some with wild entries or scaled."""
    out = np.empty((n, 6))
    for i in range(n):
        kind = draw(st.integers(0, 4))
        row = np.array(pool[draw(st.integers(0, len(pool) - 1))], dtype=np.float64)
        if kind == 1:
            for _ in range(draw(st.integers(1, 2))):
                row[draw(st.integers(0, 5))] = draw(wild_floats)
        elif kind == 2:
            row = np.array(draw(st.lists(wild_floats, min_size=6, max_size=6)))
        elif kind == 3:
            with np.errstate(all="ignore"):
                row = row * draw(st.sampled_from([1e-300, 1e-8, 1e8, 1e300, -1.0, 0.0]))
        out[i] = row
    return out


def state_batches(pool):
    """Float64 values for a state-batch parameter: (N, 6), (6,), or any other shape."""
    return st.one_of(
        st.integers(0, 4).flatmap(lambda n: rows_from(pool, n)),
        rows_from(pool, 1).map(lambda r: r[0]),
        any_shape.flatmap(lambda s: shaped(wild_floats, s)),
    )


def single_states(pool):
    """Float64 values for a one-state parameter: mostly (6,), sometimes any shape."""
    return st.one_of(
        rows_from(pool, 1).map(lambda r: r[0]),
        rows_from(pool, 1).map(lambda r: r[0]),
        any_shape.flatmap(lambda s: shaped(wild_floats, s)),
    )


def offsets():
    usual = st.floats(-1e4, 1e4)
    return st.one_of(
        st.integers(0, 5).flatmap(lambda m: shaped(st.one_of(usual, usual, wild_floats), (m,))),
        any_shape.flatmap(lambda s: shaped(st.one_of(usual, wild_floats), s)),
    )


def shapes_holding(n):
    """Shapes with exactly n elements, of one to three dimensions (0-D when n is 1)."""
    return st.sampled_from([(n,), (1, n), (n, 1), (n, 1, 1)] + ([()] if n == 1 else []))


def flat_values(element, n):
    return shapes_holding(n).flatmap(lambda s: shaped(element, s))


def counted(element, usual_n, max_n=8):
    """Float64 values of usual_n elements in some shape, sometimes of another count."""
    return st.one_of(
        flat_values(element, usual_n),
        flat_values(element, usual_n),
        flat_values(element, usual_n),
        st.integers(0, max_n).flatmap(lambda n: flat_values(element, n)),
    )


# --- coefficient handles ------------------------------------------------------------------

_capsule_name = ctypes.pythonapi.PyCapsule_GetName
_capsule_name.restype = ctypes.c_char_p
_capsule_name.argtypes = [ctypes.py_object]


def capsule_name(capsule):
    return _capsule_name(capsule)


def interpreter_capsule_error(obj):
    """The ValueError text the interpreter's capsule name query gives for obj."""
    try:
        _capsule_name(obj)
    except ValueError as exc:
        return str(exc)
    raise AssertionError(f"{obj!r} is a capsule")
