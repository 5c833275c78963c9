"""Staged first-order propagation: the coefficient handle, GEqOE and Cartesian evaluation."""

import math
import sys

import numpy as np
import pytest
from _j2_support import integrate
from ieee_math import chained, reduce_longitude
from support import (
    BAD_SINGLE_SHAPES,
    EARTH,
    FAR_OFFSET,
    INVALID_CAPSULE,
    LEO,
    LEO_EQ,
    MU,
    NULL_CAPSULE,
    ONLY_ORDER_ONE,
    ORDER_RANGE,
    RE,
    Y0_CART_MESSAGE,
    Y0_MESSAGE,
    assert_bitwise_equal,
    foreign_capsule,
    kepler_fails,
)

import orbfast

T = math.sqrt(((RE * RE) * RE) / MU)


@pytest.fixture(scope="module")
def handle():
    return orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH)


# --- the handle -----------------------------------------------------------------------

# (what is passed as the handle, the exception, its text where the module writes it):
# objects that are no capsule, capsules under another name (one character short, one too
# many, no name), and the right name around a holder that holds no record.
BAD_HANDLES = [
    (None, ValueError, None),
    (3.5, ValueError, None),
    ("PreparedTaylorCoefficients", ValueError, None),
    (lambda: foreign_capsule("SomethingElse"), RuntimeError, INVALID_CAPSULE),
    (lambda: foreign_capsule("PreparedTaylorCoefficient"), RuntimeError, INVALID_CAPSULE),
    (lambda: foreign_capsule("PreparedTaylorCoefficientsX"), RuntimeError, INVALID_CAPSULE),
    (lambda: foreign_capsule(None), RuntimeError, INVALID_CAPSULE),
    (lambda: foreign_capsule("PreparedTaylorCoefficients"), RuntimeError, NULL_CAPSULE),
]


@pytest.mark.parametrize("make, exc, msg", BAD_HANDLES)
def test_handle_refusals_come_before_any_other_check(make, exc, msg):
    coeffs = make() if callable(make) else make
    bad = np.zeros((2, 2, 2))
    for call in (
        lambda: orbfast.evaluate_taylor_cpp(coeffs, bad),
        lambda: orbfast.evaluate_taylor_cpp(coeffs, [0.0]),
        lambda: orbfast.evaluate_cart_taylor_cpp(coeffs, bad, bad),
        lambda: orbfast.evaluate_cart_taylor_cpp(coeffs, np.eye(6), [0.0]),
    ):
        with pytest.raises(exc) as info:
            call()
        if msg is not None:
            assert str(info.value) == msg


def test_prepare_cart_tuple_is_not_a_handle_but_its_first_item_is():
    pair = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
    with pytest.raises(ValueError):
        orbfast.evaluate_taylor_cpp(pair, [0.0])
    with pytest.raises(ValueError):
        orbfast.evaluate_cart_taylor_cpp(pair, pair[1], [0.0])
    assert orbfast.evaluate_taylor_cpp(pair[0], [0.0])[0].shape == (1, 6)


def test_handles_of_both_preparations_are_interchangeable():
    h_eq = orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH)
    h_cart, P = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
    dt = np.array([-30.0, 0.0, 45.0])
    for a, b in zip(orbfast.evaluate_taylor_cpp(h_eq, dt), orbfast.evaluate_taylor_cpp(h_cart, dt)):
        assert_bitwise_equal(a, b)
    for a, b in zip(
        orbfast.evaluate_cart_taylor_cpp(h_eq, P, dt),
        orbfast.evaluate_cart_taylor_cpp(h_cart, P, dt),
    ):
        assert_bitwise_equal(a, b)
    assert_bitwise_equal(P, orbfast.get_pEqpY(LEO, *EARTH)[0])


def test_handle_is_a_named_capsule_that_evaluation_does_not_consume(handle):
    assert type(handle).__name__ == "PyCapsule"
    assert "PreparedTaylorCoefficients" in repr(handle)
    before = sys.getrefcount(handle)
    first = orbfast.evaluate_taylor_cpp(handle, [10.0, 20.0])
    second = orbfast.evaluate_taylor_cpp(handle, [10.0, 20.0])
    assert sys.getrefcount(handle) == before
    for a, b in zip(first, second):
        assert_bitwise_equal(a, b)


# --- preparation checks ---------------------------------------------------------------


# (order, the refusal): out of the range first, then any order but 1.
ORDER_REFUSALS = [
    (0, ORDER_RANGE),
    (5, ORDER_RANGE),
    (-1, ORDER_RANGE),
    (2, ONLY_ORDER_ONE),
    (3, ONLY_ORDER_ONE),
    (4, ONLY_ORDER_ONE),
]
# name -> (function, a good initial state, the refusal of a malformed one)
PREPARATIONS = {
    "prepare_taylor_coefficients_cpp": (
        orbfast.prepare_taylor_coefficients_cpp,
        LEO_EQ,
        Y0_MESSAGE,
    ),
    "prepare_cart_coefficients_cpp": (orbfast.prepare_cart_coefficients_cpp, LEO, Y0_CART_MESSAGE),
}


@pytest.mark.parametrize("order, msg", ORDER_REFUSALS)
@pytest.mark.parametrize("preparation", PREPARATIONS)
def test_order_refusals(preparation, order, msg):
    prepare, y0, _ = PREPARATIONS[preparation]
    for call in (lambda: prepare(y0, *EARTH, order=order), lambda: prepare(y0, *EARTH, order)):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == msg


@pytest.mark.parametrize("order", [0, 3, 7])
@pytest.mark.parametrize("shape", BAD_SINGLE_SHAPES)
@pytest.mark.parametrize("preparation", PREPARATIONS)
def test_state_shape_is_refused_before_the_order(preparation, shape, order):
    prepare, _, msg = PREPARATIONS[preparation]
    with pytest.raises(RuntimeError) as info:
        prepare(np.ones(shape), *EARTH, order=order)
    assert str(info.value) == msg


# --- GEqOE evaluation -----------------------------------------------------------------


def test_empty_offsets_still_fill_the_coefficient_table(handle):
    _, _, coeff = orbfast.evaluate_taylor_cpp(handle, np.empty(0))
    assert coeff[0, 0] == 0.0 and np.all(np.isfinite(coeff))
    _, _, coeff1 = orbfast.evaluate_taylor_cpp(handle, [100.0])
    assert_bitwise_equal(coeff, coeff1)


def test_zero_offset_returns_the_initial_state_and_identity(handle):
    states, stm, _ = orbfast.evaluate_taylor_cpp(handle, [0.0])
    assert states[0, 0] == (LEO_EQ[0] * T) / T  # nu, normalised and back
    assert_bitwise_equal(states[0, 1:5], LEO_EQ[1:5])
    assert states[0, 5] == reduce_longitude(LEO_EQ[5])
    np.testing.assert_array_equal(stm[:, :, 0], np.eye(6))


def test_offsets_of_opposite_sign_mirror_each_other(handle):
    dt = np.array([-120.0, 120.0])
    states, stm, coeff = orbfast.evaluate_taylor_cpp(handle, dt)
    y0 = orbfast.evaluate_taylor_cpp(handle, [0.0])[0][0]
    np.testing.assert_allclose(states[0] - y0, -(states[1] - y0), rtol=1e-9, atol=1e-15)
    off = ~np.eye(6, dtype=bool)
    np.testing.assert_array_equal(stm[:, :, 0][off], -stm[:, :, 1][off])
    # Linear growth of dL/dnu, the main secular term.
    assert stm[5, 0, 1] == pytest.approx(
        2 * orbfast.evaluate_taylor_cpp(handle, [60.0])[1][5, 0, 0]
    )
    # nu row stays (1, 0, ...): nu is a constant of the J2 motion.
    np.testing.assert_array_equal(stm[0], [[1.0, 1.0]] + [[0.0, 0.0]] * 5)


def test_state_rows_are_the_first_order_polynomial(handle):
    dt = np.array([0.0, 10.0, 60.0, -300.0, 5400.0])
    states, stm, coeff = orbfast.evaluate_taylor_cpp(handle, dt)
    y0 = states[0]
    for k, t in enumerate(dt):
        tau = t / T
        expected = [y0[0]] + [coeff[e, 0] * tau + y0[e] for e in range(1, 6)]
        assert_bitwise_equal(states[k], expected)


def test_long_grid_gives_each_offset_the_bits_it_gets_alone(handle):
    # Long grids are evaluated in blocks of offsets; no offset may notice.
    dt = np.linspace(-7200.0, 7200.0, 601)
    states, stm, _ = orbfast.evaluate_taylor_cpp(handle, dt)
    for k in range(len(dt)):
        one_state, one_stm, _ = orbfast.evaluate_taylor_cpp(handle, dt[k : k + 1])
        assert_bitwise_equal(states[k], one_state[0])
        assert_bitwise_equal(stm[:, :, k], one_stm[:, :, 0])


# --- Cartesian evaluation -------------------------------------------------------------


@pytest.fixture(scope="module")
def cart():
    return orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)


def test_cartesian_zero_offset_is_the_initial_state_and_identity(cart):
    h, P = cart
    assert P.shape == (6, 6)
    states, stm = orbfast.evaluate_cart_taylor_cpp(h, P, [0.0])
    np.testing.assert_allclose(states[0, :3], LEO[:3], rtol=0, atol=1e-15 * 7000 * 4)
    np.testing.assert_allclose(states[0, 3:], LEO[3:], rtol=0, atol=1e-15 * 8 * 4)
    # Compare in units where positions and velocities are of order one.
    scale = np.array([7000.0] * 3 + [7.5] * 3)
    np.testing.assert_allclose(
        stm[:, :, 0] * scale[None, :] / scale[:, None], np.eye(6), atol=1e-12
    )


@pytest.mark.parametrize(
    "tspan",
    [np.array([-600.0, 0.0, 30.0, 600.0, 3000.0]), np.linspace(-3000.0, 3000.0, 301)],
    ids=["short", "long"],
)
def test_cartesian_transition_is_the_chained_product_bit_for_bit(cart, tspan):
    h, P = cart
    states, stm = orbfast.evaluate_cart_taylor_cpp(h, P, tspan)
    eq, phi, _ = orbfast.evaluate_taylor_cpp(h, tspan)
    J = orbfast.get_pYpEq(eq, *EARTH)
    rv, rpv = orbfast.geqoe2rv(eq, *EARTH)
    assert_bitwise_equal(states, np.hstack([rv, rpv]))
    for k in range(len(tspan)):
        expected = chained(J[k].tolist(), phi[:, :, k].tolist(), P.tolist())
        assert_bitwise_equal(stm[:, :, k], expected)


def test_identity_peq_gives_the_element_to_cartesian_transition(cart):
    h, _ = cart
    tspan = np.array([100.0])
    _, stm = orbfast.evaluate_cart_taylor_cpp(h, np.eye(6), tspan)
    eq, phi, _ = orbfast.evaluate_taylor_cpp(h, tspan)
    np.testing.assert_allclose(
        stm[:, :, 0],
        orbfast.get_pYpEq(eq, *EARTH)[0] @ phi[:, :, 0],
        rtol=1e-14,
        atol=1e-14 * np.abs(stm).max(),
    )


def test_the_geqoe_evaluation_solves_no_kepler_equation(cart):
    # At an offset where the propagated Kepler equation has no convergent iteration (so
    # the Cartesian evaluation fails), the GEqOE evaluation still gives its rows.
    states, _, _ = orbfast.evaluate_taylor_cpp(cart[0], [FAR_OFFSET])
    assert kepler_fails(states)
    assert np.isfinite(states).all()


# --- against a numerical integration of the Cartesian J2 equations ---------------------


@pytest.mark.parametrize("t, pos_tol_km", [(10.0, 0.5e-3), (60.0, 15e-3)])
def test_short_propagation_agrees_with_numerical_integration(cart, t, pos_tol_km):
    # First order in time: about 0.3 m after 10 s and 11 m after 60 s for this LEO,
    # growing with the square of the offset.
    pytest.importorskip("scipy", reason="the reference integrates with SciPy")
    h, P = cart
    states, _ = orbfast.evaluate_cart_taylor_cpp(h, P, [t])
    ref, _ = integrate(LEO, [0.0, t], rtol=1e-13, atol=1e-12)
    err = np.linalg.norm(states[0, :3] - ref[1, :3])
    assert err < pos_tol_km
