"""What both modules look like from Python: docstrings, registration order, signatures."""

import numpy as np
import pytest

import derivfast
import orbfast

ARRAY = "typing.Annotated[numpy.typing.ArrayLike, numpy.float64]"
FLOAT = "typing.SupportsFloat | typing.SupportsIndex"
INT = "typing.SupportsInt | typing.SupportsIndex"
NDARRAY = "numpy.typing.NDArray[numpy.float64]"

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
        "typing_extensions.CapsuleType",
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


def registered(module):
    return [k for k, v in vars(module).items() if callable(v) and not k.startswith("_")]


def test_module_docstrings():
    assert orbfast.__doc__ == "C++ accelerated GEqOE conversion and utility functions"
    assert derivfast.__doc__ == "C++ accelerated mathematical utility functions"


def test_registration_order():
    assert registered(orbfast) == [row[0] for row in ORBFAST_TABLE]
    assert registered(derivfast) == [row[0] for row in DERIVFAST_TABLE]


@pytest.mark.parametrize("name, params, result, doc", ORBFAST_TABLE)
def test_orbfast_signatures_and_docstrings(name, params, result, doc):
    assert getattr(orbfast, name).__doc__ == f"{name}({params}) -> {result}\n\n{doc}\n"


@pytest.mark.parametrize("name, params, doc", DERIVFAST_TABLE)
def test_derivfast_signatures_and_docstrings(name, params, doc):
    assert getattr(derivfast, name).__doc__ == f"{name}({params}) -> object\n\n{doc}\n"


def test_reimport_reuses_the_module():
    import importlib

    assert importlib.import_module("orbfast") is orbfast
    assert importlib.import_module("derivfast") is derivfast


@pytest.mark.parametrize("value", [np.array([1, 2, 3]), [1.0, 2, 3], (1, 2, 3)])
def test_array_like_inputs_accepted(value):
    assert orbfast.solve_kep_gen(value, [0, 0, 0], [0, 0, 0]).tolist() == [1.0, 2.0, 3.0]
