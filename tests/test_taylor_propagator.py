"""orbfast.TaylorPropagator: staged propagation of any order with transition matrices.

The numerics are checked against independent evidence: a DOP853 integration of the
Cartesian J2 equations with their variational equations (examples/_j2_support.py),
central differences of the propagator's own map, and the first-order functions, which
order 1 must reproduce to the bit.
"""

import math
import pickle

import numpy as np
import pytest
from _j2_support import integrate, scaled_stm_error
from support import EARTH, LEO, LEO_EQ, RE, assert_bitwise_equal, interrupted, kepler_to_cartesian

import orbfast

TP = orbfast.TaylorPropagator

# The 500 km LEO of the accuracy table (e = 0.001, i = 51.6 deg), an eccentric LEO and a
# Molniya orbit at perigee and away from it.
ORBITS = {
    "leo": kepler_to_cartesian(RE + 500.0, 0.001, math.radians(51.6), 0.3, 0.0, 1.0),
    "eccentric leo": kepler_to_cartesian(RE + 1500.0, 0.1, math.radians(63.0), 1.0, 2.0, 0.3),
    "molniya perigee": kepler_to_cartesian(26600.0, 0.74, math.radians(63.4), 5.0, 4.71, 0.0),
    "molniya": kepler_to_cartesian(26600.0, 0.74, math.radians(63.4), 5.0, 4.71, 2.0),
}


def reference(y0, dt):
    """DOP853 states (M, 6) and transition matrices (6, 6, M) at offsets of either sign."""
    pytest.importorskip("scipy", reason="the DOP853 reference integrates with SciPy")
    dt = np.asarray(dt, dtype=float)
    states = np.empty((dt.size, 6))
    stm = np.empty((6, 6, dt.size))
    for sign in (1.0, -1.0):
        pick = np.flatnonzero(dt * sign > 0)
        if pick.size:
            order = pick[np.argsort(dt[pick] * sign)]
            grid = np.concatenate([[0.0], dt[order] * sign])
            # Backwards in time is forwards for the reversed velocity.
            flip = np.array([1, 1, 1, sign, sign, sign])
            s, p = integrate(np.asarray(y0) * flip, grid, rtol=1e-13, atol=1e-13)
            states[order] = s[1:] * flip
            stm[:, :, order] = p[:, :, 1:] * flip[:, None, None] * flip[None, :, None]
    zero = np.flatnonzero(dt == 0)
    states[zero] = y0
    stm[:, :, zero] = np.eye(6)[:, :, None]
    return states, stm


def position_error(states, ref):
    return np.linalg.norm(states[:, :3] - ref[:, :3], axis=1)


# --- order 1 is the first-order propagation ---------------------------------------------

# Long grids cross the evaluation's tiles and blocks; their tails take the one-offset path.
GRIDS = {
    "mixed": [-600.0, 0.0, 45.0, -1.0e-3, 300.0, 1.0e5],
    "long": np.linspace(-900.0, 1200.0, 531),
    "empty": [],
}


@pytest.mark.parametrize("grid", GRIDS.values(), ids=GRIDS)
def test_order_one_is_the_first_order_propagation_to_the_bit(grid):
    from_eq = TP(LEO_EQ, *EARTH, order=1)
    handle = orbfast.prepare_taylor_coefficients_cpp(LEO_EQ, *EARTH)
    expected = orbfast.evaluate_taylor_cpp(handle, grid)[:2]
    for a, b in zip(from_eq.evaluate(grid), expected):
        assert_bitwise_equal(a, b)

    from_cart = TP.from_cartesian(LEO, *EARTH, order=1)
    handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(LEO, *EARTH)
    expected = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
    for a, b in zip(from_cart.evaluate_cartesian(grid), expected):
        assert_bitwise_equal(a, b)
    # The GEqOE evaluation of a Cartesian propagator is that of its converted state.
    for a, b in zip(from_cart.evaluate(grid), TP(LEO_EQ, *EARTH, order=1).evaluate(grid)):
        assert_bitwise_equal(a, b)


@pytest.mark.parametrize("order", [2, 8, 16])
def test_each_offset_gets_the_bits_it_gets_alone(order):
    # Offsets go through the polynomials several at a time in packed registers (wider
    # where the processor allows), the rest one by one: the sums must not depend on it.
    prop = TP.from_cartesian(LEO, *EARTH, order=order)
    grid = np.linspace(-700.0, 700.0, 37)
    states, stm = prop.evaluate(grid)
    for k, t in enumerate(grid):
        alone_states, alone_stm = prop.evaluate([t])
        assert_bitwise_equal(states[k : k + 1], alone_states)
        assert_bitwise_equal(stm[:, :, k : k + 1], alone_stm)


def test_zero_offset_is_the_initial_state_and_the_identity():
    prop = TP.from_cartesian(LEO, *EARTH, order=8)
    states, stm = prop.evaluate([0.0])
    np.testing.assert_allclose(states[0, :5], LEO_EQ[:5], rtol=1e-15, atol=0)
    assert abs(states[0, 5] - LEO_EQ[5] % (2 * math.pi)) < 1e-15
    np.testing.assert_array_equal(stm[:, :, 0], np.eye(6))
    cart, cart_stm = prop.evaluate_cartesian([0.0])
    np.testing.assert_allclose(cart[0], LEO, rtol=1e-14)
    assert scaled_stm_error(LEO, cart_stm, np.eye(6)[:, :, None]).max() < 1e-12


# --- the coefficients ---------------------------------------------------------------


@pytest.mark.parametrize("order", [1, 5, 16])
def test_coefficients_sum_to_the_evaluated_states(order):
    prop = TP.from_cartesian(ORBITS["molniya"], *EARTH, order=order)
    c = prop.coefficients
    assert prop.order == order and c.shape == (6, order + 1)
    # nu is a constant of the J2 motion; L starts reduced.
    assert (c[0, 1:] == 0).all() and 0 <= c[5, 0] < 2 * math.pi
    grid = np.linspace(-400.0, 400.0, 9)
    summed = np.polynomial.polynomial.polyval(grid, c.T).T
    np.testing.assert_allclose(summed, prop.evaluate(grid)[0], rtol=1e-13, atol=1e-15)


# --- against the numerical integration -----------------------------------------------


def test_error_falls_as_the_offset_to_the_power_order_plus_one():
    # Between 40 and 80 s the first omitted term dominates: doubling the offset
    # multiplies the error by 2**(k + 1). A wrong coefficient of order k shows here.
    y0 = ORBITS["leo"]
    grid = [40.0, 80.0]
    ref, _ = reference(y0, grid)
    for order in range(1, 6):
        states, _ = TP.from_cartesian(y0, *EARTH, order=order).evaluate_cartesian(grid)
        err = position_error(states, ref)
        slope = math.log2(err[1] / err[0])
        assert abs(slope - (order + 1)) < 0.4, (order, slope)


# Position errors in m of the exact Taylor polynomial of the 500 km LEO at 60, 300 and
# 600 s, as tabulated for this orbit; the propagator must be within twice these.
LEO_TABLE_M = {
    1: (11.0, 344.0, 1800.0),
    2: (0.94, 115.0, 890.0),
    4: (1.4e-3, 4.7, 156.0),
    6: (2e-6, 0.14, 19.0),
    8: (None, 2e-3, 1.0),
}


@pytest.mark.parametrize("order", LEO_TABLE_M)
def test_leo_errors_are_within_twice_the_table(order):
    grid = [60.0, 300.0, 600.0]
    ref, _ = reference(ORBITS["leo"], grid)
    states, _ = TP.from_cartesian(ORBITS["leo"], *EARTH, order=order).evaluate_cartesian(grid)
    err_m = position_error(states, ref) * 1e3
    for got, table in zip(err_m, LEO_TABLE_M[order]):
        if table is not None:
            assert got <= 2 * table, (order, err_m)


@pytest.mark.parametrize("name", ORBITS)
def test_order_eight_agrees_with_the_variational_equations(name):
    y0 = ORBITS[name]
    grid = [-300.0, 60.0, 300.0]
    ref, ref_stm = reference(y0, grid)
    states, stm = TP.from_cartesian(y0, *EARTH, order=8).evaluate_cartesian(grid)
    assert scaled_stm_error(y0, stm, ref_stm).max() < 1e-6
    # Orders of magnitude better than first order over the same span.
    first, _ = TP.from_cartesian(y0, *EARTH, order=1).evaluate_cartesian(grid)
    assert (position_error(states, ref) < 1e-3 * position_error(first, ref)).all()


@pytest.mark.parametrize("name", ["leo", "molniya"])
@pytest.mark.parametrize("order", [1, 2, 4, 8, 12])
def test_error_estimate_is_within_a_factor_of_ten(name, order):
    y0 = ORBITS[name]
    grid = np.linspace(-1500.0, 1500.0, 61)
    grid = grid[grid != 0]
    prop = TP.from_cartesian(y0, *EARTH, order=order)
    ref, _ = reference(y0, grid)
    try:
        states, _ = prop.evaluate_cartesian(grid)
    except RuntimeError:  # the far offsets of high orders leave the domain
        keep = np.isfinite(prop.error_estimate(grid))
        grid, ref = grid[keep], ref[keep]
        states, _ = prop.evaluate_cartesian(grid)
    true = position_error(states, ref)
    estimate = prop.error_estimate(grid)
    judged = (true > 1e-6) & (true < 1.0)  # 1 mm to 1 km
    ratio = estimate[judged] / true[judged]
    assert ((ratio > 0.1) & (ratio < 10)).all(), ratio


# --- the transition matrices are the derivative of the map itself -------------------


def central_differences(make, y0, grid, evaluate, steps):
    columns = []
    for j in range(6):
        plus, minus = np.array(y0, dtype=float), np.array(y0, dtype=float)
        plus[j] += steps[j]
        minus[j] -= steps[j]
        d = getattr(make(plus), evaluate)(grid)[0] - getattr(make(minus), evaluate)(grid)[0]
        columns.append(d / (2 * steps[j]))
    return np.stack(columns, axis=-1).transpose(1, 2, 0)  # (6, 6, M)


@pytest.mark.parametrize("order", [2, 8])
def test_transition_matrices_are_central_differences_of_the_map(order):
    grid = np.array([-250.0, 120.0, 500.0])
    # Cartesian to Cartesian.
    make = lambda y: TP.from_cartesian(y, *EARTH, order=order)  # noqa: E731
    steps = np.array([1e-3] * 3 + [1e-6] * 3)
    fd = central_differences(make, LEO, grid, "evaluate_cartesian", steps)
    stm = make(LEO).evaluate_cartesian(grid)[1]
    assert scaled_stm_error(LEO, stm, fd).max() < 1e-7
    # GEqOE to GEqOE.
    make = lambda y: TP(y, *EARTH, order=order)  # noqa: E731
    steps = np.abs(LEO_EQ) * 1e-6 + 1e-9
    fd = central_differences(make, LEO_EQ, grid, "evaluate", steps)
    stm = make(LEO_EQ).evaluate(grid)[1]
    scale = np.abs(fd).max(axis=(0, 1), keepdims=True)
    np.testing.assert_allclose(stm / scale, fd / scale, atol=1e-7)


# Large batches of orders 2 and up sum a Cartesian polynomial of the propagator instead of
# converting every offset: within its window it must add nothing that matters to the
# propagation's own error, in the states or the matrices; outside it the conversion runs.
@pytest.mark.parametrize("name", ["leo", "molniya perigee", "molniya"])
@pytest.mark.parametrize("order", [2, 8, 16])
def test_large_cartesian_batches_are_as_accurate_as_converting_each_offset(name, order):
    y0 = ORBITS[name]
    prop = TP.from_cartesian(y0, *EARTH, order=order)
    grid = np.linspace(-1200.0, 1200.0, 600)
    batch = prop.evaluate_cartesian(grid)
    alone = [prop.evaluate_cartesian([t]) for t in grid]
    states = np.concatenate([a[0] for a in alone])
    stm = np.concatenate([a[1] for a in alone], axis=2)
    # Within 1% of the truncation error (or 1e-14 of the state) of the conversion.
    size = np.linalg.norm(states[:, :3], axis=1)
    allowed = 0.011 * prop.error_estimate(grid) + 1e-14 * size
    assert (position_error(batch[0], states) <= allowed).all()
    # Against the numerical integration, no worse than the conversion where it is
    # accurate at all.
    sample = np.flatnonzero(np.abs(grid) <= 600.0)[::10]
    ref, ref_stm = reference(y0, grid[sample])
    err_batch = scaled_stm_error(y0, batch[1][:, :, sample], ref_stm)
    err_alone = scaled_stm_error(y0, stm[:, :, sample], ref_stm)
    assert (err_batch <= 1.1 * err_alone + 1e-12).all()
    pos_batch = position_error(batch[0][sample], ref)
    pos_alone = position_error(states[sample], ref)
    assert (pos_batch <= 1.1 * pos_alone + 1e-11).all()


def test_geqoe_propagators_give_cartesian_matrices_with_respect_to_the_elements():
    grid = [-100.0, 200.0]
    from_eq = TP(LEO_EQ, *EARTH, order=6).evaluate_cartesian(grid)
    from_cart = TP.from_cartesian(LEO, *EARTH, order=6).evaluate_cartesian(grid)
    np.testing.assert_allclose(from_eq[0], from_cart[0], rtol=1e-13)
    # d(Y)/d(Eq0) . d(Eq0)/d(Y0) is the Cartesian propagator's matrix.
    chained = np.einsum("ijk,jl->ilk", from_eq[1], orbfast.get_pEqpY(LEO, *EARTH)[0])
    assert scaled_stm_error(LEO, chained, from_cart[1]).max() < 1e-12


# --- offsets far beyond the horizon ------------------------------------------------------


# The first offset past each horizon is one whose propagated Kepler equation has no
# solution; the later ones take p1, p2 far out instead.
@pytest.mark.parametrize("name, unsolvable", [("leo", 4560.0), ("molniya perigee", 1400.0)])
def test_offsets_beyond_the_horizon_give_nan_rows_and_infinite_estimates(name, unsolvable):
    # Far out, the polynomials take the elements out of the elliptic domain: those rows
    # are NaN, the others are still evaluated, and the estimate says which is which.
    prop = TP.from_cartesian(ORBITS[name], *EARTH, order=16)
    grid = np.array([0.0, 100.0, -300.0, unsolvable, 3e4, 1e6, 1e7])
    estimate = prop.error_estimate(grid)
    valid = np.isfinite(estimate)
    assert valid[:3].all() and not valid[3:].any()
    states, stm = prop.evaluate_cartesian(grid)
    assert np.isfinite(states[valid]).all() and np.isnan(states[~valid]).all()
    assert np.isfinite(stm[:, :, valid]).all() and np.isnan(stm[:, :, ~valid]).all()
    alone = prop.evaluate_cartesian(grid[valid])
    np.testing.assert_allclose(states[valid], alone[0], rtol=1e-14)
    # The elements themselves are still polynomials there.
    assert np.isfinite(prop.evaluate(grid)[0]).all()


# --- retrograde states: the prograde mirror ------------------------------------------------

FLIP = np.array([1.0, -1.0, -1.0, 1.0, -1.0, -1.0])  # the half-turn about the x axis


def retrograde(eccentric, degrees_short):
    """A state at inclination 180 deg - degrees_short; exactly in the equatorial plane
    (z = vz = 0, h_z < 0) when degrees_short is 0."""
    a, e = (RE + 2000.0, 0.3) if eccentric else (RE + 700.0, 0.0)
    y = np.array(kepler_to_cartesian(a, e, math.radians(180.0 - degrees_short), 0.4, 1.1, 0.3))
    if degrees_short == 0:
        y[[2, 5]] = 0.0
    return y


RETROGRADE = {
    f"{'eccentric' if ecc else 'circular'}, 180 - {short} deg": (ecc, short)
    for ecc in (False, True)
    for short in (0, 1e-4, 1e-5, 1e-6)
}


@pytest.mark.parametrize("eccentric, short", RETROGRADE.values(), ids=RETROGRADE)
def test_retrograde_states_propagate_as_accurately_as_their_prograde_mirror(eccentric, short):
    y0 = retrograde(eccentric, short)
    grid = [-300.0, 60.0, 300.0, 600.0]
    prop = TP.from_cartesian(y0, *EARTH, order=8)
    mirror = TP.from_cartesian(y0 * FLIP, *EARTH, order=8)
    assert prop.mirrored and not mirror.mirrored
    states, stm = prop.evaluate_cartesian(grid)
    ref, ref_stm = reference(y0, grid)
    mirror_ref, mirror_ref_stm = reference(y0 * FLIP, grid)
    m_states, m_stm = mirror.evaluate_cartesian(grid)
    err, m_err = position_error(states, ref), position_error(m_states, mirror_ref)
    assert (err <= 2 * m_err + 1e-9).all(), (err, m_err)
    stm_err = scaled_stm_error(y0, stm, ref_stm)
    assert (stm_err <= 2 * scaled_stm_error(y0, m_stm, mirror_ref_stm) + 1e-12).all()
    # The estimate is that of the mirror, and within a factor of ten where it matters.
    judged = (err > 1e-6) & (err < 1.0)
    ratio = prop.error_estimate(grid)[judged] / err[judged]
    assert ((ratio > 0.1) & (ratio < 10)).all(), ratio


@pytest.mark.parametrize(
    "grid", [np.linspace(-900.0, 1500.0, 37), np.linspace(-1500.0, 1500.0, 600)]
)
@pytest.mark.parametrize("order", [1, 8])
def test_retrograde_results_are_the_mirrors_flipped_bit_for_bit(order, grid):
    # Small and large batches (the Cartesian polynomial from 512 offsets), order 1 too.
    y0 = retrograde(True, 1e-5)
    prop = TP.from_cartesian(y0, *EARTH, order=order)
    mirror = TP.from_cartesian(y0 * FLIP, *EARTH, order=order)
    states, stm = prop.evaluate_cartesian(grid)
    m_states, m_stm = mirror.evaluate_cartesian(grid)
    assert_bitwise_equal(states, m_states * FLIP)
    assert_bitwise_equal(stm, m_stm * FLIP[:, None, None] * FLIP[None, :, None])
    assert_bitwise_equal(prop.error_estimate(grid), mirror.error_estimate(grid))
    # Its elements are the mirror's.
    for a, b in zip(prop.evaluate(grid), mirror.evaluate(grid)):
        assert_bitwise_equal(a, b)
    assert_bitwise_equal(prop.coefficients, mirror.coefficients)


def test_only_retrograde_cartesian_states_are_mirrored():
    # Elements are taken as given, and polar (h_z = 0) states are not retrograde.
    polar = np.array([7000.0, 0.0, 0.0, 0.0, 0.0, 7.5])
    assert not TP.from_cartesian(polar, *EARTH).mirrored
    eq = orbfast.rv2geqoe(retrograde(False, 1.0), *EARTH)
    assert not TP(np.array(eq).ravel(), *EARTH).mirrored
    prop = TP.from_cartesian(retrograde(False, 0), *EARTH, order=3)
    copy = pickle.loads(pickle.dumps(prop))
    assert copy.mirrored and repr(copy) == repr(prop)
    assert repr(prop) == (
        "TaylorPropagator(order=3, from a Cartesian state, mirrored, J2=0.00108262668, "
        "Re=6378.137, mu=398600.4418)"
    )
    for a, b in zip(prop.evaluate_cartesian([100.0]), copy.evaluate_cartesian([100.0])):
        assert_bitwise_equal(a, b)


# --- arguments ---------------------------------------------------------------------------


BAD_CONSTRUCTIONS = {
    "y0 shape (5,)": (
        dict(y0=np.zeros(5)),
        ValueError,
        r"y0 must be a single state of shape \(6,\), got shape \(5,\)",
    ),
    "y0 shape (1, 6)": (dict(y0=np.zeros((1, 6))), ValueError, r"got shape \(1, 6\)"),
    "y0 scalar": (dict(y0=1.0), ValueError, r"got shape \(\)"),
    "y0 text": (dict(y0="abcdef"), TypeError, "y0 must be an array-like of numbers, got str"),
    # NumPy would drop the mask, and convert the objects one by one whatever they are.
    "y0 masked": (
        dict(y0=np.ma.masked_array(LEO_EQ, mask=[0, 0, 0, 0, 0, 1])),
        TypeError,
        "y0 must be an array-like of numbers, got a masked array",
    ),
    "y0 objects": (
        dict(y0=LEO_EQ.astype(object)),
        TypeError,
        "y0 must be an array-like of numbers, got an object array",
    ),
    "J2 text": (dict(J2="x"), TypeError, "J2 must be a real number, got str"),
    "mu complex": (dict(mu=1j), TypeError, "mu must be a real number, got complex"),
    "J2 NaN": (dict(J2=math.nan), ValueError, "J2 must be finite, got nan"),
    "Re negative": (dict(Re=-RE), ValueError, "Re must be a positive finite length, got -6378.137"),
    "Re infinite": (dict(Re=math.inf), ValueError, "Re must be a positive finite length, got inf"),
    "mu zero": (
        dict(mu=0),
        ValueError,
        "mu must be a positive finite gravitational parameter, got 0.0",
    ),
    "order 0": (dict(order=0), ValueError, "order must be between 1 and 16, got 0"),
    "order 17": (dict(order=17), ValueError, "order must be between 1 and 16, got 17"),
    "order -1": (dict(order=-1), ValueError, "got -1"),
    "order 2**70": (dict(order=2**70), ValueError, "got 1180591620717411303424"),
    "order float": (dict(order=8.0), TypeError, "order must be an integer, got float"),
    "order bool": (dict(order=True), TypeError, "order must be an integer, got bool"),
    "order None": (dict(order=None), TypeError, "order must be an integer, got NoneType"),
}


@pytest.mark.parametrize("handler", [False, True], ids=["KeyboardInterrupt", "handler's own"])
def test_sigint_stops_a_large_evaluation_within_a_fifth_of_a_second(handler):
    # 2 * 10^7 offsets, seconds of work: evaluated a piece at a time, with the signals
    # handled between pieces.
    setup = "prop = orbfast.TaylorPropagator.from_cartesian(named_states()[1][0], *EARTH)"
    call = "prop.error_estimate(np.linspace(-3000.0, 3000.0, 20_000_000))"
    raised, latency = interrupted(call, setup, handler)
    assert raised == ("Stop" if handler else "KeyboardInterrupt")
    assert latency < 0.2


def test_large_evaluations_go_in_pieces_that_change_no_bits():
    # Offsets are independent in evaluate() and, inside the Cartesian polynomial's
    # window, in evaluate_cartesian(): a call over more offsets than a piece gives each
    # the bits of a call over its own piece.
    prop = TP.from_cartesian(ORBITS["leo"], *EARTH, order=8)
    dt = np.linspace(-300.0, 300.0, 150_001)
    states, phi = prop.evaluate(dt)
    cart, cart_phi = prop.evaluate_cartesian(dt)
    for piece in (slice(0, 50_000), slice(100_000, 150_001)):
        alone, alone_phi = prop.evaluate(dt[piece])
        assert_bitwise_equal(states[piece], alone)
        assert_bitwise_equal(phi[:, :, piece], alone_phi)
        alone, alone_phi = prop.evaluate_cartesian(dt[piece])
        assert_bitwise_equal(cart[piece], alone)
        assert_bitwise_equal(cart_phi[:, :, piece], alone_phi)


@pytest.mark.parametrize("constructor", ["__init__", "from_cartesian"])
@pytest.mark.parametrize("change, exc, msg", BAD_CONSTRUCTIONS.values(), ids=BAD_CONSTRUCTIONS)
def test_bad_arguments_name_themselves(constructor, change, exc, msg):
    args = dict(y0=LEO_EQ, J2=EARTH[0], Re=EARTH[1], mu=EARTH[2], order=8)
    args.update(change)
    y0 = args.pop("y0")
    if constructor == "from_cartesian":
        msg = msg.replace("y0 must", "y0_cart must")
        call = lambda: TP.from_cartesian(y0, **args)  # noqa: E731
    else:
        call = lambda: TP(y0, **args)  # noqa: E731
    with pytest.raises(exc, match=msg):
        call()


@pytest.mark.parametrize("method", ["evaluate", "evaluate_cartesian", "error_estimate"])
@pytest.mark.parametrize(
    "dt, exc, msg",
    [
        (
            [[0.0], [60.0]],
            ValueError,
            r"dt must be a 1-D array of time offsets, got shape \(2, 1\)",
        ),
        (60.0, ValueError, r"got shape \(\)"),
        ("soon", TypeError, "dt must be an array-like of numbers, got str"),
        (np.ma.masked_array([60.0]), TypeError, "dt must be .*, got a masked array"),
        (np.array([60.0], dtype=object), TypeError, "dt must be .*, got an object array"),
    ],
)
def test_bad_offsets_name_themselves(method, dt, exc, msg):
    with pytest.raises(exc, match=msg):
        getattr(TP(LEO_EQ, *EARTH), method)(dt)


def test_accepted_argument_forms():
    # Integer-valued arguments, NumPy scalars, lists, other dtypes and strided views.
    a = TP(list(LEO_EQ), 0, np.float32(RE), MU_INT := 398600, order=np.int64(3))
    b = TP(LEO_EQ, 0.0, float(np.float32(RE)), float(MU_INT), order=3)
    grid = np.arange(0, 600, 60, dtype=np.int32)[::2]
    for x, y in zip(a.evaluate(grid), b.evaluate(grid.astype(float))):
        assert_bitwise_equal(x, y)
    assert TP(LEO_EQ, *EARTH).order == 8  # the default
    assert a.evaluate([])[0].shape == (0, 6) and a.evaluate([])[1].shape == (6, 6, 0)
    assert a.error_estimate([]).shape == (0,)


# --- pickling ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make",
    [lambda: TP(LEO_EQ, *EARTH, order=5), lambda: TP.from_cartesian(LEO, *EARTH, order=12)],
    ids=["GEqOE", "Cartesian"],
)
def test_pickled_propagators_give_the_same_bits(make):
    prop = make()
    copy = pickle.loads(pickle.dumps(prop))
    assert repr(copy) == repr(prop) and copy.order == prop.order
    grid = np.linspace(-300.0, 300.0, 11)
    for method in ("evaluate", "evaluate_cartesian"):
        for a, b in zip(getattr(prop, method)(grid), getattr(copy, method)(grid)):
            assert_bitwise_equal(a, b)
    assert_bitwise_equal(prop.error_estimate(grid), copy.error_estimate(grid))
    assert_bitwise_equal(prop.coefficients, copy.coefficients)


def test_repr_names_order_origin_and_model():
    assert repr(TP.from_cartesian(LEO, *EARTH, order=4)) == (
        "TaylorPropagator(order=4, from a Cartesian state, J2=0.00108262668, "
        "Re=6378.137, mu=398600.4418)"
    )
