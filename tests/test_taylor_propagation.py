"""Staged first-order propagation: the coefficient handle, GEqOE and Cartesian evaluation."""

import ctypes
import gc
import math
import sys

import numpy as np
import pytest
from conftest import EARTH, J2, MU, RE, assert_bitwise_equal, kepler_to_cartesian
from ieee_math import chained

import orbfast

T = math.sqrt(((RE * RE) * RE) / MU)
LEO_CART = kepler_to_cartesian(6878.0, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)


@pytest.fixture(scope="module")
def leo_eq():
    return np.array([c[0] for c in orbfast.rv2geqoe(LEO_CART, *EARTH)])


@pytest.fixture(scope="module")
def handle(leo_eq):
    return orbfast.prepare_taylor_coefficients_cpp(leo_eq, *EARTH)


# --- capsules made by hand, to exercise the handle checks -----------------------------

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_KEEP = []  # names and payloads must outlive the capsules that point at them


def foreign_capsule(name):
    payload = ctypes.create_string_buffer(16)
    _KEEP.append(payload)
    if name is not None:
        name = ctypes.create_string_buffer(name.encode())
        _KEEP.append(name)
        name = ctypes.cast(name, ctypes.c_char_p)
    return _capsule_new(ctypes.addressof(payload), name, None)


def empty_holder_capsule():
    # The right name around a holder that holds no record (an all-zero shared_ptr).
    return foreign_capsule("PreparedTaylorCoefficients")


BAD_HANDLES = [
    (None, ValueError, None),
    (3.5, ValueError, None),
    ("PreparedTaylorCoefficients", ValueError, None),
    (lambda: foreign_capsule("SomethingElse"), RuntimeError, "Invalid coefficient object capsule."),
    (
        lambda: foreign_capsule("PreparedTaylorCoefficient"),
        RuntimeError,
        "Invalid coefficient object capsule.",
    ),
    (
        lambda: foreign_capsule("PreparedTaylorCoefficientsX"),
        RuntimeError,
        "Invalid coefficient object capsule.",
    ),
    (lambda: foreign_capsule(None), RuntimeError, "Invalid coefficient object capsule."),
    (empty_holder_capsule, RuntimeError, "Coefficient capsule is null."),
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
    pair = orbfast.prepare_cart_coefficients_cpp(LEO_CART, *EARTH)
    with pytest.raises(ValueError):
        orbfast.evaluate_taylor_cpp(pair, [0.0])
    with pytest.raises(ValueError):
        orbfast.evaluate_cart_taylor_cpp(pair, pair[1], [0.0])
    assert orbfast.evaluate_taylor_cpp(pair[0], [0.0])[0].shape == (1, 6)


def test_handles_of_both_preparations_are_interchangeable(leo_eq):
    h_eq = orbfast.prepare_taylor_coefficients_cpp(leo_eq, *EARTH)
    h_cart, P = orbfast.prepare_cart_coefficients_cpp(LEO_CART, *EARTH)
    dt = np.array([-30.0, 0.0, 45.0])
    for a, b in zip(orbfast.evaluate_taylor_cpp(h_eq, dt), orbfast.evaluate_taylor_cpp(h_cart, dt)):
        assert_bitwise_equal(a, b)
    for a, b in zip(
        orbfast.evaluate_cart_taylor_cpp(h_eq, P, dt),
        orbfast.evaluate_cart_taylor_cpp(h_cart, P, dt),
    ):
        assert_bitwise_equal(a, b)
    assert_bitwise_equal(P, orbfast.get_pEqpY(LEO_CART, *EARTH)[0])


def test_handle_is_a_named_capsule_that_evaluation_does_not_consume(handle):
    assert type(handle).__name__ == "PyCapsule"
    assert "PreparedTaylorCoefficients" in repr(handle)
    before = sys.getrefcount(handle)
    first = orbfast.evaluate_taylor_cpp(handle, [10.0, 20.0])
    second = orbfast.evaluate_taylor_cpp(handle, [10.0, 20.0])
    assert sys.getrefcount(handle) == before
    for a, b in zip(first, second):
        assert_bitwise_equal(a, b)


def test_temporary_handles_are_released():
    # Only the capsule owns the record: a handle that is never evaluated, one evaluated
    # once, and one whose evaluation failed all go away with their last reference.
    y = np.array([c[0] for c in orbfast.rv2geqoe(LEO_CART, *EARTH)])
    gc.collect()
    base = len(gc.get_objects())
    for _ in range(2000):
        orbfast.prepare_taylor_coefficients_cpp(y, *EARTH)
        orbfast.evaluate_taylor_cpp(orbfast.prepare_taylor_coefficients_cpp(y, *EARTH), [1.0])
        with pytest.raises(RuntimeError):
            orbfast.evaluate_taylor_cpp(orbfast.prepare_taylor_coefficients_cpp(y, *EARTH), [[1.0]])
    gc.collect()
    assert len(gc.get_objects()) - base < 50


# --- preparation checks ---------------------------------------------------------------


@pytest.mark.parametrize(
    "order, msg",
    [
        (0, "Taylor order must be in [1, 4]."),
        (5, "Taylor order must be in [1, 4]."),
        (-1, "Taylor order must be in [1, 4]."),
        (2, "C++ staged propagator currently supports order=1 only."),
        (3, "C++ staged propagator currently supports order=1 only."),
        (4, "C++ staged propagator currently supports order=1 only."),
    ],
)
def test_order_refusals(leo_eq, order, msg):
    with pytest.raises(RuntimeError) as info:
        orbfast.prepare_taylor_coefficients_cpp(leo_eq, *EARTH, order=order)
    assert str(info.value) == msg
    with pytest.raises(RuntimeError) as info:
        orbfast.prepare_cart_coefficients_cpp(LEO_CART, *EARTH, order=order)
    assert str(info.value) == msg


@pytest.mark.parametrize("shape", [(1, 6), (6, 1), (5,), (7,), (0,), ()])
def test_single_state_shape_checks_win_over_order(shape):
    y = np.ones(shape)
    with pytest.raises(RuntimeError) as info:
        orbfast.prepare_taylor_coefficients_cpp(y, *EARTH, order=7)
    assert str(info.value) == "y0 must be a 1-D 6-element GEqOE state vector."
    with pytest.raises(RuntimeError) as info:
        orbfast.prepare_cart_coefficients_cpp(y, *EARTH, order=7)
    assert str(info.value) == "y0_cart must be a 1-D 6-element Cartesian state vector."


def test_order_rejects_floats_and_out_of_range_ints(leo_eq):
    for order in (1.0, 2**40):
        with pytest.raises(TypeError):
            orbfast.prepare_taylor_coefficients_cpp(leo_eq, *EARTH, order=order)
    with pytest.raises(TypeError):
        orbfast.prepare_taylor_coefficients_cpp(leo_eq, "J2", RE, MU)


# --- GEqOE evaluation -----------------------------------------------------------------


def test_empty_offsets_still_fill_the_coefficient_table(handle):
    states, stm, coeff = orbfast.evaluate_taylor_cpp(handle, np.empty(0))
    assert states.shape == (0, 6) and stm.shape == (6, 6, 0) and coeff.shape == (6, 1)
    assert coeff[0, 0] == 0.0 and np.all(np.isfinite(coeff))
    _, _, coeff1 = orbfast.evaluate_taylor_cpp(handle, [100.0])
    assert_bitwise_equal(coeff, coeff1)


@pytest.mark.parametrize(
    "L, reduced",
    [
        (7.0, 0.7168146928204138),
        (-1.0, 5.283185307179586),
        (-1e-17, 6.283185307179586),
        (6.283185307179586, 0.0),
    ],
)
def test_zero_offset_returns_reduced_state_and_identity(leo_eq, L, reduced):
    y0 = leo_eq.copy()
    y0[5] = L
    states, stm, _ = orbfast.evaluate_taylor_cpp(
        orbfast.prepare_taylor_coefficients_cpp(y0, *EARTH), [0.0]
    )
    assert states[0, 5] == reduced
    assert_bitwise_equal(states[0, 1:5], y0[1:5])
    assert states[0, 0] == (y0[0] * T) / T
    np.testing.assert_array_equal(stm[:, :, 0], np.eye(6))


def test_offsets_of_opposite_sign_mirror_each_other(handle, leo_eq):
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


@pytest.mark.parametrize("dt", [[[0.0], [60.0]], np.zeros((2, 2)), 5.0])
def test_dt_must_be_one_dimensional(handle, dt):
    with pytest.raises(RuntimeError, match=r"^dt must be a 1-D array\.$"):
        orbfast.evaluate_taylor_cpp(handle, dt)


def test_dt_conversions(handle):
    ref = orbfast.evaluate_taylor_cpp(handle, np.array([0.0, 60.0]))
    for dt in (
        [0.0, 60.0],
        [0, 60],
        np.array([0, 60], dtype=np.int32),
        np.array([0.0, 99.0, 60.0])[::2],
    ):
        for a, b in zip(orbfast.evaluate_taylor_cpp(handle, dt), ref):
            assert_bitwise_equal(a, b)


def test_out_of_domain_state_gives_nan_without_error(leo_eq):
    y0 = leo_eq.copy()
    y0[3], y0[4], y0[5] = 0.8, 0.7, 1.0
    states, stm, coeff = orbfast.evaluate_taylor_cpp(
        orbfast.prepare_taylor_coefficients_cpp(y0, *EARTH), [0.0, 10.0]
    )
    assert np.all(np.isnan(coeff[1:, 0])) and coeff[0, 0] == 0.0
    # Every propagated element but nu is rate*tau + y0, so NaN rates reach even dt = 0.
    assert np.isfinite(states[0, 0]) and np.all(np.isnan(states[:, 1:]))
    assert np.all(np.isnan(stm[1:, :, 1]))


# --- Cartesian evaluation -------------------------------------------------------------


@pytest.fixture(scope="module")
def cart():
    return orbfast.prepare_cart_coefficients_cpp(LEO_CART, *EARTH)


def test_cartesian_zero_offset_is_the_initial_state_and_identity(cart):
    h, P = cart
    assert P.shape == (6, 6)
    states, stm = orbfast.evaluate_cart_taylor_cpp(h, P, [0.0])
    np.testing.assert_allclose(states[0, :3], LEO_CART[:3], rtol=0, atol=1e-15 * 7000 * 4)
    np.testing.assert_allclose(states[0, 3:], LEO_CART[3:], rtol=0, atol=1e-15 * 8 * 4)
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


def test_cartesian_empty_offsets(cart):
    h, P = cart
    states, stm = orbfast.evaluate_cart_taylor_cpp(h, P, [])
    assert states.shape == (0, 6) and stm.shape == (6, 6, 0)


@pytest.mark.parametrize(
    "peq, tspan, msg",
    [
        (np.eye(6).ravel(), np.zeros((2, 2)), "peq_py_0 must be shape (6, 6)."),
        (np.ones((6, 5)), np.zeros((2, 2)), "peq_py_0 must be shape (6, 6)."),
        (np.ones((6, 6, 1)), [0.0], "peq_py_0 must be shape (6, 6)."),
        (np.eye(6), np.zeros((2, 2)), "tspan must be a 1-D array."),
        (np.eye(6), 3.0, "tspan must be a 1-D array."),
    ],
)
def test_cartesian_argument_checks_in_order(cart, peq, tspan, msg):
    with pytest.raises(RuntimeError) as info:
        orbfast.evaluate_cart_taylor_cpp(cart[0], peq, tspan)
    assert str(info.value) == msg


def test_one_offset_whose_kepler_solve_fails_fails_the_whole_call(cart):
    # Far beyond any sensible horizon the linear drift of p1, p2 leaves the elliptic
    # domain; at this offset the propagated Kepler equation has no convergent Newton
    # iteration, and the call must fail as a whole rather than return partial rows.
    h, P = cart
    with pytest.raises(RuntimeError) as info:
        orbfast.evaluate_cart_taylor_cpp(h, P, [0.0, 60.0, 3625000.0])
    assert str(info.value) == (
        "Newton-Raphson solver failed to converge within 1000 iterations in solve_kep_gen."
    )
    # The GEqOE evaluation itself solves nothing and succeeds at the same offset.
    assert orbfast.evaluate_taylor_cpp(h, [3625000.0])[0].shape == (1, 6)


# --- against a numerical integration of the Cartesian J2 equations ---------------------


def j2_rhs(t, s, mu=MU, re=RE, j2=J2):
    x, y, z = s[:3]
    r2 = x * x + y * y + z * z
    r = math.sqrt(r2)
    zr2 = z * z / r2
    k = 1.5 * j2 * mu * re * re / (r2 * r2 * r)
    ax = -mu * x / (r2 * r) + k * x * (5 * zr2 - 1)
    ay = -mu * y / (r2 * r) + k * y * (5 * zr2 - 1)
    az = -mu * z / (r2 * r) + k * z * (5 * zr2 - 3)
    return [s[3], s[4], s[5], ax, ay, az]


@pytest.mark.parametrize("t, pos_tol_km", [(10.0, 0.5e-3), (60.0, 15e-3)])
def test_short_propagation_agrees_with_numerical_integration(cart, t, pos_tol_km):
    scipy_integrate = pytest.importorskip("scipy.integrate")
    # First order in time: about 0.3 m after 10 s and 11 m after 60 s for this LEO,
    # growing with the square of the offset.
    h, P = cart
    states, _ = orbfast.evaluate_cart_taylor_cpp(h, P, [t])
    sol = scipy_integrate.solve_ivp(
        j2_rhs, (0.0, t), LEO_CART, method="DOP853", rtol=1e-13, atol=1e-12
    )
    err = np.linalg.norm(states[0, :3] - sol.y[:3, -1])
    assert err < pos_tol_km
