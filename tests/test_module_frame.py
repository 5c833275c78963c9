"""What both modules look like from Python, and the rules every orbfast function shares:
docstrings, registration order and signatures; how array arguments are converted; the
arrays results come in; which argument shapes are refused, with which message."""

import importlib
import importlib.metadata
import sys
import tomllib
from pathlib import Path

import numpy as np
import pytest
from support import (
    BAD_SINGLE_SHAPES,
    CONVERSION_SHAPE_MESSAGES,
    EARTH,
    LEO,
    NU_7000,
    Y0_CART_MESSAGE,
    Y0_MESSAGE,
    assert_bitwise_equal,
    geqoe,
    jacobian_shape_messages,
    public_functions,
    random_states,
)

import derivfast
import orbfast

ARRAY = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
INT = "typing.SupportsInt | typing.SupportsIndex"
NDARRAY = "numpy.typing.NDArray[numpy.float64]"
# pybind11 names the capsule type after the interpreter (the stubs keep the older name).
CAPSULE = "types.CapsuleType" if sys.version_info >= (3, 13) else "typing_extensions.CapsuleType"

ORBFAST_TABLE = [
    (
        "solve_kep_gen",
        f"Lr: {ARRAY}, p1: {ARRAY}, p2: {ARRAY}, tol: {FLOAT} = 1e-14, max_iter: {INT} = 1000",
        NDARRAY,
        "Solve the generalised Kepler equation (vectorised Newton-Raphson)",
    ),
    (
        "rv2geqoe",
        f"y: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}",
        "tuple",
        "Convert Cartesian states to GEqOE (returns tuple of 6 arrays)",
    ),
    (
        "geqoe2rv",
        f"y: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}",
        "tuple",
        "Convert GEqOE states to Cartesian (returns tuple of (N,3) rv, rpv)",
    ),
    (
        "get_pEqpY",
        f"y: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}",
        NDARRAY,
        "Jacobian d(Eq)/d(Y): Cartesian -> GEqOE (returns (N,6,6))",
    ),
    (
        "get_pYpEq",
        f"y: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}",
        NDARRAY,
        "Jacobian d(Y)/d(Eq): GEqOE -> Cartesian (returns (N,6,6))",
    ),
    (
        "prepare_taylor_coefficients_cpp",
        f"y0: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}, order: {INT} = 1",
        CAPSULE,
        "Prepare staged GEqOE Taylor coefficients (C++, order-1 currently)",
    ),
    (
        "evaluate_taylor_cpp",
        f"coeffs: object, dt: {ARRAY}",
        "tuple",
        "Evaluate staged GEqOE Taylor polynomial (C++, order-1 currently)",
    ),
    (
        "prepare_cart_coefficients_cpp",
        f"y0_cart: {ARRAY}, J2: {FLOAT}, Re: {FLOAT}, mu: {FLOAT}, order: {INT} = 1",
        "tuple",
        "Prepare staged Cartesian Taylor coefficients (C++, order-1 currently)",
    ),
    (
        "evaluate_cart_taylor_cpp",
        f"coeffs: object, peq_py_0: {ARRAY}, tspan: {ARRAY}",
        "tuple",
        "Evaluate staged Cartesian Taylor propagation (C++, order-1 currently)",
    ),
]

DERIVFAST_TABLE = [
    (
        "derivatives_of_inverse",
        f"a_vector: {ARRAY}, do_one: bool = False",
        "Computes the derivatives of the inverse of a scalar function",
    ),
    (
        "derivatives_of_inverse_wrt_param",
        f"a_vector: {ARRAY}, a_d_vector: {ARRAY}, do_one: bool = False",
        "Computes the partial derivatives of the derivatives of f(t) = 1/a(t)",
    ),
    (
        "derivatives_of_product",
        f"a_vector: {ARRAY}, do_one: bool = False",
        "Computes derivatives of the product f(t) = a(t) * a'(t)",
    ),
    (
        "derivatives_of_product_wrt_param",
        f"a_vector: {ARRAY}, a_d_vector: {ARRAY}, do_one: bool = False",
        "Computes the partial derivatives of the derivatives of f(t) = a(t) * a'(t)",
    ),
]


def test_module_docstrings():
    assert orbfast.__doc__ == "C++ accelerated GEqOE conversion and utility functions"
    assert derivfast.__doc__ == "C++ accelerated mathematical utility functions"


def test_both_modules_carry_the_distributions_version():
    # One version source, pyproject.toml, for the installed distribution and both modules
    # (which can be imported from a build tree: they must still be built from this one).
    pyproject = tomllib.loads((Path(__file__).parents[1] / "pyproject.toml").read_text())
    version = importlib.metadata.version("kelvane")
    assert orbfast.__version__ == derivfast.__version__ == version
    assert version == pyproject["project"]["version"]


def test_registration_order():
    names = [(f.__module__, f.__name__) for f in public_functions()]
    assert names == [("orbfast", row[0]) for row in ORBFAST_TABLE] + [
        ("derivfast", row[0]) for row in DERIVFAST_TABLE
    ]


@pytest.mark.parametrize("name, params, result, doc", ORBFAST_TABLE)
def test_orbfast_signatures_and_docstrings(name, params, result, doc):
    assert getattr(orbfast, name).__doc__ == f"{name}({params}) -> {result}\n\n{doc}\n"


@pytest.mark.parametrize("name, params, doc", DERIVFAST_TABLE)
def test_derivfast_signatures_and_docstrings(name, params, doc):
    assert getattr(derivfast, name).__doc__ == f"{name}({params}) -> object\n\n{doc}\n"


def test_reimport_reuses_the_module():
    assert importlib.import_module("orbfast") is orbfast
    assert importlib.import_module("derivfast") is derivfast


# --- array arguments ---------------------------------------------------------------------

HANDLE, PEQ = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
STATES = random_states(8, seed=7)


def _strided(a):
    """Every other element along the last axis of a larger array."""
    big = np.zeros(a.shape[:-1] + (2 * a.shape[-1],))
    big[..., ::2] = a
    return big[..., ::2]


def _strided_rows(a):
    big = np.zeros((2 * a.shape[0],) + a.shape[1:])
    big[::2] = a
    return big[::2]


# Objects NumPy turns into float64 arrays: other dtypes, Python sequences, and arrays
# that are not C-contiguous.
LAYOUTS = {
    "int64": lambda a: a.astype(np.int64),
    "int32": lambda a: a.astype(np.int32),
    "float32": lambda a: a.astype(np.float32),
    "nested_list": lambda a: a.tolist(),
    "tuple": lambda a: tuple(a.tolist()),
    "fortran": np.asfortranarray,
    "strided": _strided,
    "strided_rows": _strided_rows,
    "reversed": lambda a: a[::-1].copy()[::-1],
}

# function -> (how it is called with the array argument, a value of that argument)
ARRAY_ARGUMENTS = {
    "solve_kep_gen": (
        lambda a: orbfast.solve_kep_gen(a, np.full(6, 0.25), np.full(6, -0.125)),
        np.array([1.0, 2.5, 3.0, 4.0, 5.0, 6.0]),
    ),
    "rv2geqoe": (lambda a: orbfast.rv2geqoe(a, *EARTH), STATES),
    "get_pEqpY": (lambda a: orbfast.get_pEqpY(a, *EARTH), STATES),
    "evaluate_taylor_cpp": (
        lambda a: orbfast.evaluate_taylor_cpp(HANDLE, a),
        np.array([0.0, 60.0, -30.5, 600.0]),
    ),
}


def assert_same_results(got, expected):
    if isinstance(expected, tuple):
        assert type(got) is tuple and len(got) == len(expected)
        for a, b in zip(got, expected):
            assert_bitwise_equal(a, b)
    else:
        assert_bitwise_equal(got, expected)


# Column-major and row-strided layouts differ from the others only for 2-D arguments.
ARRAY_CASES = [
    (function, layout)
    for function, (_, values) in ARRAY_ARGUMENTS.items()
    for layout in LAYOUTS
    if values.ndim == 2 or layout not in ("fortran", "strided_rows")
]


@pytest.mark.parametrize("function, layout", ARRAY_CASES)
def test_array_arguments_are_the_float64_values_numpy_makes_of_them(function, layout):
    call, values = ARRAY_ARGUMENTS[function]
    presented = LAYOUTS[layout](values)
    assert_same_results(call(presented), call(np.array(presented, dtype=np.float64)))


# --- result arrays -----------------------------------------------------------------------

EQ = geqoe(STATES[:4])

# (call, shapes of the arrays it returns: one shape for a bare array, a tuple of shapes
# for a tuple, None in place of a coefficient handle). The 1-D state of each state
# function is STATES[0] or EQ[0].
RESULTS = {
    "solve_kep_gen one": (lambda: orbfast.solve_kep_gen([0.5], [0.1], [0.0]), (1,)),
    "solve_kep_gen empty": (lambda: orbfast.solve_kep_gen([], [], []), (0,)),
    "solve_kep_gen keywords": (
        lambda: orbfast.solve_kep_gen(Lr=[0.5, 1.0], p1=[0.1, 0.2], p2=[0.0, 0.1], max_iter=50),
        (2,),
    ),
    "rv2geqoe single": (lambda: orbfast.rv2geqoe(STATES[0], *EARTH), ((1,),) * 6),
    "rv2geqoe empty": (lambda: orbfast.rv2geqoe(np.zeros((0, 6)), *EARTH), ((0,),) * 6),
    "rv2geqoe batch": (lambda: orbfast.rv2geqoe(STATES[:4], *EARTH), ((4,),) * 6),
    "geqoe2rv single": (lambda: orbfast.geqoe2rv(EQ[0], *EARTH), ((1, 3),) * 2),
    "geqoe2rv empty": (lambda: orbfast.geqoe2rv(np.zeros((0, 6)), *EARTH), ((0, 3),) * 2),
    "geqoe2rv batch": (lambda: orbfast.geqoe2rv(EQ, *EARTH), ((4, 3),) * 2),
    "get_pEqpY single": (lambda: orbfast.get_pEqpY(STATES[0], *EARTH), (1, 6, 6)),
    "get_pEqpY empty": (lambda: orbfast.get_pEqpY(np.zeros((0, 6)), *EARTH), (0, 6, 6)),
    "get_pEqpY batch": (lambda: orbfast.get_pEqpY(STATES[:3], *EARTH), (3, 6, 6)),
    "get_pYpEq single": (lambda: orbfast.get_pYpEq(EQ[0], *EARTH), (1, 6, 6)),
    "get_pYpEq empty": (lambda: orbfast.get_pYpEq(np.zeros((0, 6)), *EARTH), (0, 6, 6)),
    "get_pYpEq batch": (lambda: orbfast.get_pYpEq(EQ[:3], *EARTH), (3, 6, 6)),
    "prepare_cart_coefficients_cpp": (
        lambda: orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH),
        (None, (6, 6)),
    ),
    "evaluate_taylor_cpp empty": (
        lambda: orbfast.evaluate_taylor_cpp(HANDLE, []),
        ((0, 6), (6, 6, 0), (6, 1)),
    ),
    "evaluate_taylor_cpp two": (
        lambda: orbfast.evaluate_taylor_cpp(HANDLE, [0.0, 60.0]),
        ((2, 6), (6, 6, 2), (6, 1)),
    ),
    "evaluate_cart_taylor_cpp empty": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, PEQ, []),
        ((0, 6), (6, 6, 0)),
    ),
    "evaluate_cart_taylor_cpp three": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, PEQ, [0.0, 30.0, 60.0]),
        ((3, 6), (6, 6, 3)),
    ),
}

# A single 1-D state is the same as a batch of that one row.
AS_ONE_ROW = {
    "rv2geqoe single": lambda: orbfast.rv2geqoe(STATES[:1], *EARTH),
    "geqoe2rv single": lambda: orbfast.geqoe2rv(EQ[:1], *EARTH),
    "get_pEqpY single": lambda: orbfast.get_pEqpY(STATES[:1], *EARTH),
    "get_pYpEq single": lambda: orbfast.get_pYpEq(EQ[:1], *EARTH),
}


def assert_new_float64_array(value, shape):
    assert type(value) is np.ndarray, type(value)
    assert value.dtype == np.float64 and value.shape == shape, (value.dtype, value.shape)
    assert value.flags.c_contiguous and value.flags.writeable and value.flags.owndata


@pytest.mark.parametrize("case", RESULTS)
def test_results_are_new_float64_arrays_of_their_documented_shapes(case):
    call, shapes = RESULTS[case]
    out = call()
    if all(isinstance(d, int) for d in shapes):
        out, shapes = (out,), (shapes,)
    else:
        assert type(out) is tuple and len(out) == len(shapes)
    for value, shape in zip(out, shapes):
        if shape is None:
            assert type(value).__name__ == "PyCapsule"
        else:
            assert_new_float64_array(value, shape)
    if case in AS_ONE_ROW:
        assert_same_results(call(), AS_ONE_ROW[case]())


# --- shape refusals ----------------------------------------------------------------------

# State batches of wrong shapes: wrong 1-D lengths below and above six, wrong 2-D widths
# (with and without rows), 3-D arrays holding six values, ending in six or with six
# columns, and a 0-D array.
BAD_BATCH_SHAPES = [(5,), (7,), (3, 5), (0, 5), (1, 1, 6), (2, 3, 6), (6, 6, 1), ()]
BATCH_FUNCTIONS = {
    "rv2geqoe": CONVERSION_SHAPE_MESSAGES,
    "geqoe2rv": CONVERSION_SHAPE_MESSAGES,
    "get_pEqpY": jacobian_shape_messages("get_pEqpY"),
    "get_pYpEq": jacobian_shape_messages("get_pYpEq"),
}
DT_MESSAGE = "dt must be a 1-D array."
PEQ_MESSAGE = "peq_py_0 must be shape (6, 6)."
TSPAN_MESSAGE = "tspan must be a 1-D array."
LENGTHS_MESSAGE = "Lr, p1, p2 must have the same length"


def _batch_refusal(name, shape):
    message = BATCH_FUNCTIONS[name][{1: 0, 2: 1}.get(len(shape), 2)]
    return lambda: getattr(orbfast, name)(np.ones(shape), *EARTH), message


# id -> (call, the RuntimeError text). Where several arguments are malformed, the first
# checked one speaks.
SHAPE_REFUSALS = {
    **{
        f"{name}{shape}": _batch_refusal(name, shape)
        for name in BATCH_FUNCTIONS
        for shape in BAD_BATCH_SHAPES
    },
    **{
        f"prepare_taylor_coefficients_cpp{shape}": (
            lambda shape=shape: orbfast.prepare_taylor_coefficients_cpp(np.ones(shape), *EARTH),
            Y0_MESSAGE,
        )
        for shape in BAD_SINGLE_SHAPES
    },
    **{
        f"prepare_cart_coefficients_cpp{shape}": (
            lambda shape=shape: orbfast.prepare_cart_coefficients_cpp(np.ones(shape), *EARTH),
            Y0_CART_MESSAGE,
        )
        for shape in BAD_SINGLE_SHAPES
    },
    "evaluate_taylor_cpp column": (
        lambda: orbfast.evaluate_taylor_cpp(HANDLE, [[0.0], [60.0]]),
        DT_MESSAGE,
    ),
    "evaluate_taylor_cpp 2-D": (
        lambda: orbfast.evaluate_taylor_cpp(HANDLE, np.zeros((2, 2))),
        DT_MESSAGE,
    ),
    "evaluate_taylor_cpp 0-D": (lambda: orbfast.evaluate_taylor_cpp(HANDLE, 5.0), DT_MESSAGE),
    "evaluate_cart_taylor_cpp flat peq, 2-D tspan": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, np.eye(6).ravel(), np.zeros((2, 2))),
        PEQ_MESSAGE,
    ),
    "evaluate_cart_taylor_cpp (6, 5) peq, 2-D tspan": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, np.ones((6, 5)), np.zeros((2, 2))),
        PEQ_MESSAGE,
    ),
    "evaluate_cart_taylor_cpp (6, 6, 1) peq": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, np.ones((6, 6, 1)), [0.0]),
        PEQ_MESSAGE,
    ),
    "evaluate_cart_taylor_cpp 2-D tspan": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, np.eye(6), np.zeros((2, 2))),
        TSPAN_MESSAGE,
    ),
    "evaluate_cart_taylor_cpp 0-D tspan": (
        lambda: orbfast.evaluate_cart_taylor_cpp(HANDLE, np.eye(6), 3.0),
        TSPAN_MESSAGE,
    ),
    "solve_kep_gen short p1": (
        lambda: orbfast.solve_kep_gen([1.0, 2.0, 3.0], [0.1, 0.1], [0.0, 0.0, 0.0]),
        LENGTHS_MESSAGE,
    ),
    "solve_kep_gen long p2": (
        lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0, 0.0]),
        LENGTHS_MESSAGE,
    ),
    "solve_kep_gen empty Lr": (lambda: orbfast.solve_kep_gen([], [0.1], []), LENGTHS_MESSAGE),
}


@pytest.mark.parametrize("case", SHAPE_REFUSALS)
def test_shape_refusals(case):
    call, message = SHAPE_REFUSALS[case]
    with pytest.raises(RuntimeError) as info:
        call()
    assert str(info.value) == message


# --- unconvertible arguments -------------------------------------------------------------

NU_Y0 = np.array([NU_7000, 0.1, 0.2, 0.1, 0.05, 1.0])
# Values the casters refuse: a float or a too large int for an int, text or None for a
# double, an array NumPy cannot make numbers of. pybind11 reports each as a mismatched
# argument list.
UNCONVERTIBLE = {
    "max_iter 2.5": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=2.5),
    "max_iter 1000.0": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=1000.0),
    "max_iter 2**40": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter=2**40),
    "max_iter text": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], max_iter="10"),
    "tol text": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], tol="small"),
    "tol None": lambda: orbfast.solve_kep_gen([1.0], [0.1], [0.0], tol=None),
    "order 1.0": lambda: orbfast.prepare_taylor_coefficients_cpp(NU_Y0, *EARTH, order=1.0),
    "order 2**40": lambda: orbfast.prepare_taylor_coefficients_cpp(NU_Y0, *EARTH, order=2**40),
    "J2 text": lambda: orbfast.prepare_taylor_coefficients_cpp(NU_Y0, "J2", *EARTH[1:]),
    "array of objects": lambda: orbfast.solve_kep_gen([1.0], [object()], [0.0]),
}


@pytest.mark.parametrize("case", UNCONVERTIBLE)
def test_unconvertible_arguments_are_type_errors(case):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        UNCONVERTIBLE[case]()
