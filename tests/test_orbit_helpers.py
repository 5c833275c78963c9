"""The helpers around a propagation: classical elements <-> Cartesian states, covariance
propagation, the RTN frame, orbfast.Status and orbfast.EARTH, and the single-state and
single-time forms of propagate_many and propagate. Each is checked against a reference
written here from first principles (rotation matrices, the conic equation, bisection,
einsum), not against the kernels' own formulas."""

import math

import numpy as np
import pytest
from support import EARTH, LEO, assert_bitwise_equal

import orbfast

MU = EARTH[2]
TWO_PI = 2.0 * math.pi
KINDS = ("mean", "eccentric", "true")


# --- references -------------------------------------------------------------------------------


def rot_z(angle):
    c, s = np.cos(angle), np.sin(angle)
    z, o = np.zeros_like(c), np.ones_like(c)
    return np.stack(
        [np.stack([c, -s, z], -1), np.stack([s, c, z], -1), np.stack([z, z, o], -1)], -2
    )


def rot_x(angle):
    c, s = np.cos(angle), np.sin(angle)
    z, o = np.zeros_like(c), np.ones_like(c)
    return np.stack(
        [np.stack([o, z, z], -1), np.stack([z, c, -s], -1), np.stack([z, s, c], -1)], -2
    )


def eccentric_by_bisection(M, e):
    """E - e sin E = M by bisection alone on [M - e, M + e] (M reduced to [-pi, pi])."""
    M = np.vectorize(math.remainder)(M, TWO_PI)  # exact: tiny M keeps its digits
    lo, hi = M - e, M + e
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        below = mid - e * np.sin(mid) - M < 0.0
        lo, hi = np.where(below, mid, lo), np.where(below, hi, mid)
    return 0.5 * (lo + hi)


def true_anomaly(el, kind):
    e, x = el[:, 1], el[:, 5]
    if kind == "true":
        return x
    E = eccentric_by_bisection(x, e) if kind == "mean" else x
    return np.arctan2(np.sqrt(1.0 - e * e) * np.sin(E), np.cos(E) - e)


def reference_state(el, kind, mu=MU):
    """Perifocal state from the conic equation, rotated by Rz(RAAN) Rx(i) Rz(argp)."""
    a, e, i, raan, argp = el[:, :5].T
    nu = true_anomaly(el, kind)
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * np.cos(nu))
    zeros = np.zeros_like(r)
    pos = np.stack([r * np.cos(nu), r * np.sin(nu), zeros], -1)
    vel = np.sqrt(mu / p)[:, None] * np.stack([-np.sin(nu), e + np.cos(nu), zeros], -1)
    R = rot_z(raan) @ rot_x(i) @ rot_z(argp)
    return np.concatenate([np.einsum("nij,nj->ni", R, pos), np.einsum("nij,nj->ni", R, vel)], 1)


def random_elements(n, seed, e_max=0.95):
    rng = np.random.default_rng(seed)
    return np.column_stack(
        [
            rng.uniform(6600.0, 45000.0, n),
            rng.uniform(0.0, e_max, n),
            rng.uniform(0.0, math.pi, n),
            rng.uniform(0.0, TWO_PI, n),
            rng.uniform(0.0, TWO_PI, n),
            rng.uniform(0.0, TWO_PI, n),
        ]
    )


def angle_gap(a, b):
    return np.abs(np.remainder(a - b + math.pi, TWO_PI) - math.pi)


def assert_same_state(y, ref, rtol=1e-12):
    """Positions within rtol of the radius, velocities within rtol of the speed."""
    r = np.linalg.norm(ref[:, :3], axis=1, keepdims=True)
    v = np.linalg.norm(ref[:, 3:], axis=1, keepdims=True)
    assert np.all(np.abs(y[:, :3] - ref[:, :3]) <= rtol * r)
    assert np.all(np.abs(y[:, 3:] - ref[:, 3:]) <= rtol * v)


# Orbits at the edges: near-circular, e = 0.99 (at perigee, near apogee), equatorial
# prograde and retrograde, polar; (a, e, i, RAAN, argp, anomaly).
EDGE_ELEMENTS = np.array(
    [
        [6778.0, 1e-9, math.radians(51.6), 1.0, 2.0, 3.0],
        [6778.0, 1e-13, math.radians(51.6), 1.0, 2.0, 3.0],
        [26000.0, 0.99, math.radians(63.4), 4.0, 4.9, 1e-9],
        [26000.0, 0.99, math.radians(63.4), 4.0, 4.9, 3.1],
        [26000.0, 0.99, 0.3, 4.0, 4.9, 1e-3],
        [7000.0, 0.1, 0.0, 0.0, 1.0, 2.0],
        [7000.0, 0.1, math.pi, 0.0, 1.0, 2.0],
        [7000.0, 0.1, 0.5 * math.pi, 5.0, 1.0, 6.0],
    ]
)


# --- classical elements -----------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_elements_to_cartesian_matches_the_perifocal_rotation(kind):
    el = np.vstack([random_elements(500, seed=7), EDGE_ELEMENTS])
    # Around perigee at e = 0.99 the mean anomaly moves slowly with the state: a rounding
    # of M there moves the position by up to (1 + e) / (1 - e)**2 of it.
    assert_same_state(
        orbfast.elements_to_cartesian(el, MU, anomaly=kind), reference_state(el, kind), 1e-11
    )


@pytest.mark.parametrize("kind", KINDS)
def test_round_trips_give_the_state_and_the_elements_back(kind):
    el = np.vstack([random_elements(500, seed=11), EDGE_ELEMENTS[:5], EDGE_ELEMENTS[-1:]])
    y = orbfast.elements_to_cartesian(el, MU, anomaly=kind)
    back = orbfast.cartesian_to_elements(y, MU, anomaly=kind)
    assert_same_state(orbfast.elements_to_cartesian(back, MU, anomaly=kind), y, 1e-13)
    # a comes from the energy, v^2 / 2 - mu / r, which cancels by a factor 2 / (1 - e) at
    # perigee.
    assert np.all(np.abs(back[:, 0] - el[:, 0]) <= 1e-13 * el[:, 0] / (1.0 - el[:, 1]))
    np.testing.assert_allclose(back[:, 1], el[:, 1], rtol=1e-9, atol=1e-13)
    np.testing.assert_allclose(back[:, 2], el[:, 2], atol=1e-12)
    assert np.all(angle_gap(back[:, 3], el[:, 3]) < 1e-11)
    # The perigee of a nearly circular orbit is resolved as far as e allows.
    resolved = el[:, 1] > 1e-6
    assert np.all(angle_gap(back[resolved, 4:], el[resolved, 4:]) < 1e-9)
    assert np.all(angle_gap(back[:, 4] + back[:, 5], el[:, 4] + el[:, 5]) < 1e-6)
    assert np.all((back[:, 3:] >= 0.0) & (back[:, 3:] < TWO_PI))


def test_elements_agree_with_the_invariants_of_the_state():
    # Independent of any element: the energy gives a, |h| gives e (e^2 = 1 - h^2 / (mu a)),
    # h_z / |h| gives i, and h's direction the node.
    y = reference_state(random_elements(300, seed=3), "true")
    el = orbfast.cartesian_to_elements(y, MU)
    r, v = y[:, :3], y[:, 3:]
    h = np.cross(r, v)
    energy = 0.5 * np.sum(v * v, 1) - MU / np.linalg.norm(r, axis=1)
    a = -MU / (2.0 * energy)
    np.testing.assert_allclose(el[:, 0], a, rtol=1e-12)
    hn = np.linalg.norm(h, axis=1)
    np.testing.assert_allclose(el[:, 1] ** 2, 1.0 - hn**2 / (MU * a), atol=1e-12)
    np.testing.assert_allclose(np.cos(el[:, 2]), h[:, 2] / hn, atol=1e-13)
    assert np.all(angle_gap(el[:, 3], np.arctan2(h[:, 0], -h[:, 1])) < 1e-12)


@pytest.mark.parametrize("kind", KINDS)
def test_circular_and_equatorial_orbits_follow_the_conventions(kind):
    # (elements given, elements expected): RAAN = 0 when equatorial, argp = 0 when
    # circular, angles then from the node or the x axis in the direction of motion.
    a, inc, raan, argp, x = 7000.0, 0.9, 1.2, 0.7, 2.1
    cases = [
        ([a, 0.0, inc, raan, argp, x], [a, 0.0, inc, raan, 0.0, argp + x]),
        ([a, 0.2, 0.0, raan, argp, x], [a, 0.2, 0.0, 0.0, raan + argp, x]),
        ([a, 0.2, math.pi, raan, argp, x], [a, 0.2, math.pi, 0.0, argp - raan, x]),
        ([a, 0.0, 0.0, raan, argp, x], [a, 0.0, 0.0, 0.0, 0.0, raan + argp + x]),
        ([a, 0.0, math.pi, raan, argp, x], [a, 0.0, math.pi, 0.0, 0.0, argp + x - raan]),
    ]
    given = np.array([c[0] for c in cases])
    expected = np.array([c[1] for c in cases])
    y = orbfast.elements_to_cartesian(given, MU, anomaly=kind)
    back = orbfast.cartesian_to_elements(y, MU, anomaly=kind)
    np.testing.assert_allclose(back[:, :3], expected[:, :3], rtol=1e-13, atol=1e-14)
    assert np.all(angle_gap(back[:, 3:], expected[:, 3:]) < 1e-13)
    assert np.all(back[:, 3:] >= 0.0)
    assert_same_state(orbfast.elements_to_cartesian(back, MU, anomaly=kind), y, 1e-14)


def test_kepler_solve_converges_for_every_bound_eccentricity():
    e = np.repeat([0.0, 0.5, 0.9, 0.99, 0.999999, 1.0 - 1e-15], 9)
    M = np.tile([0.0, 1e-12, 1e-6, 0.1, 1.0, 3.0, math.pi, -1e-9, 1e5], 6)
    el = np.column_stack([np.full_like(e, 8000.0), e, np.full_like(e, 0.4), e * 0, e * 0, M])
    from_mean = orbfast.elements_to_cartesian(el, MU)
    E = eccentric_by_bisection(M, e)
    from_E = orbfast.elements_to_cartesian(np.column_stack([el[:, :5], E]), MU, anomaly="eccentric")
    assert np.all(np.isfinite(from_mean))
    # Near perigee at e -> 1 the position is a tiny difference (a (cos E - e)): compare on
    # the orbit's own scales, a and the perigee speed.
    a, v_max = 8000.0, np.sqrt(MU / 8000.0 * (1.0 + e) / (1.0 - e))
    assert np.all(np.abs(from_mean[:, :3] - from_E[:, :3]) <= 1e-13 * a)
    assert np.all(np.abs(from_mean[:, 3:] - from_E[:, 3:]) <= 1e-13 * v_max[:, None])


DEGENERATE_ELEMENTS = {
    "e = 1": [7000.0, 1.0, 0.1, 0.0, 0.0, 0.0],
    "e > 1": [7000.0, 1.5, 0.1, 0.0, 0.0, 0.0],
    "e < 0": [7000.0, -0.1, 0.1, 0.0, 0.0, 0.0],
    "a = 0": [0.0, 0.1, 0.1, 0.0, 0.0, 0.0],
    "a < 0": [-7000.0, 0.1, 0.1, 0.0, 0.0, 0.0],
    "NaN": [7000.0, 0.1, np.nan, 0.0, 0.0, 0.0],
    "inf": [7000.0, 0.1, 0.1, 0.0, 0.0, np.inf],
}
DEGENERATE_STATES = {
    "unbound": [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0],
    "parabolic": [7000.0, 0.0, 0.0, 0.0, math.sqrt(2.0 * MU / 7000.0), 0.0],
    "at the centre": [0.0, 0.0, 0.0, 1.0, 2.0, 3.0],
    "radial": [7000.0, 0.0, 0.0, 1.0, 0.0, 0.0],
    "at rest": [7000.0, 0.0, 0.0, 0.0, 0.0, 0.0],
    "NaN": [7000.0, 0.0, 0.0, 0.0, np.nan, 0.0],
    "inf": [np.inf, 0.0, 0.0, 0.0, 7.5, 0.0],
}


@pytest.mark.parametrize("kind", KINDS)
def test_degenerate_rows_give_nan_rows_alone(kind):
    good = EDGE_ELEMENTS[:1]
    el = np.vstack([good, list(DEGENERATE_ELEMENTS.values()), good])
    y = orbfast.elements_to_cartesian(el, MU, anomaly=kind)
    assert np.isnan(y[1:-1]).all() and np.isfinite(y[[0, -1]]).all()
    states = np.vstack([y[:1], list(DEGENERATE_STATES.values()), y[:1]])
    back = orbfast.cartesian_to_elements(states, MU, anomaly=kind)
    assert np.isnan(back[1:-1]).all() and np.isfinite(back[[0, -1]]).all()


def test_single_rows_count_as_one_and_units_follow_mu():
    el = EDGE_ELEMENTS[0]
    y = orbfast.elements_to_cartesian(el, MU)
    assert y.shape == (1, 6)
    assert orbfast.cartesian_to_elements(y[0], MU).shape == (1, 6)
    assert orbfast.elements_to_cartesian(np.empty((0, 6)), MU).shape == (0, 6)
    in_m = orbfast.elements_to_cartesian(el * [1e3, 1, 1, 1, 1, 1], MU * 1e9)
    np.testing.assert_allclose(in_m, y * 1e3, rtol=1e-14)


# --- covariance propagation ------------------------------------------------------------------

P0 = np.diag([1e-2, 2e-2, 3e-2, 1e-8, 2e-8, 3e-8]) + 1e-5 * np.ones((6, 6))


def test_propagate_covariance_is_phi_p0_phi_transposed():
    grid = np.linspace(-3000.0, 6000.0, 7)
    _, stm = orbfast.propagate(LEO, grid, *EARTH)
    P = orbfast.propagate_covariance(stm, P0)
    assert P.shape == (7, 6, 6)
    np.testing.assert_allclose(P, np.einsum("ijk,jl,mlk->kim", stm, P0, stm), rtol=1e-13, atol=0)
    assert_bitwise_equal(P, P.transpose(0, 2, 1))

    Y0 = np.array([LEO, LEO * [1.0, 1.0, 1.0, 1.01, 1.0, 1.0]])
    _, PHI = orbfast.propagate_many(Y0, grid, *EARTH, transition=True)
    each = np.array([P0, 2.0 * P0])
    Pm = orbfast.propagate_covariance(PHI, each)
    assert Pm.shape == (2, 7, 6, 6)
    expected = np.einsum("nijk,njl,nmlk->nkim", PHI, each, PHI)
    np.testing.assert_allclose(Pm, expected, rtol=1e-13, atol=0)
    assert_bitwise_equal(orbfast.propagate_covariance(PHI, P0)[0], P)


def test_propagated_covariance_matches_a_monte_carlo_sample():
    # Small initial errors stay in the linear regime over an orbit: the sample covariance of
    # propagated states is PHI P0 PHI^T within its sampling error (a few percent at 2000).
    rng = np.random.default_rng(5)
    sigma = np.diag([1e-3, 1e-3, 1e-3, 1e-6, 1e-6, 1e-6])
    samples = LEO + rng.multivariate_normal(np.zeros(6), sigma**2, 2000)
    Y = orbfast.propagate_many(samples, [5400.0], *EARTH, tol=1e-9)
    _, stm = orbfast.propagate(LEO, [5400.0], *EARTH, tol=1e-9)
    P = orbfast.propagate_covariance(stm, sigma**2)[0]
    sample = np.cov(Y[:, 0, :].T)
    scale = np.sqrt(np.outer(np.diag(P), np.diag(P)))
    assert np.all(np.abs(sample - P) < 0.1 * scale)


def test_failed_states_get_nan_covariances():
    Y0 = np.array([LEO, [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0]])
    _, PHI, status = orbfast.propagate_many(Y0, [60.0], *EARTH, transition=True, return_status=True)
    P = orbfast.propagate_covariance(PHI, P0)
    assert np.isfinite(P[0]).all() and np.isnan(P[1]).all()


# --- RTN frame -------------------------------------------------------------------------------


def rtn_rows(ref):
    r, v = ref[..., :3], ref[..., 3:]
    R = r / np.linalg.norm(r, axis=-1, keepdims=True)
    h = np.cross(r, v)
    N = h / np.linalg.norm(h, axis=-1, keepdims=True)
    return np.stack([R, np.cross(N, R), N], -2)


def test_rtn_difference_projects_on_the_unit_vectors():
    grid = np.linspace(0.0, 6000.0, 5)
    Y = orbfast.propagate_many(np.array([LEO, LEO * 1.001]), grid, *EARTH)
    ref, other = Y[0], Y[1]
    d = orbfast.rtn_difference(other, ref)
    B = rtn_rows(ref)
    np.testing.assert_allclose(
        d[:, :3], np.einsum("kij,kj->ki", B, other[:, :3] - ref[:, :3]), rtol=1e-13, atol=1e-12
    )
    np.testing.assert_allclose(
        d[:, 3:], np.einsum("kij,kj->ki", B, other[:, 3:] - ref[:, 3:]), rtol=1e-13, atol=1e-15
    )
    # Along the reference itself: radial = a radial offset, along-track = the velocity's
    # direction for a circular orbit, cross-track = along h.
    circular = orbfast.elements_to_cartesian([7000.0, 0.0, 0.7, 0.3, 0.0, 1.1], MU)[0]
    unit = np.linalg.norm
    offsets = [circular[:3] / unit(circular[:3]), circular[3:] / unit(circular[3:])]
    offsets.append(
        np.cross(circular[:3], circular[3:]) / unit(np.cross(circular[:3], circular[3:]))
    )
    for k, offset in enumerate(offsets):
        moved = circular + np.concatenate([offset, np.zeros(3)])
        np.testing.assert_allclose(
            orbfast.rtn_difference(moved, circular)[:3], np.eye(3)[k], atol=1e-12
        )
    # Any leading shape, kept.
    assert orbfast.rtn_difference(Y, Y[::-1]).shape == (2, 5, 6)


def test_rtn_covariance_rotates_both_blocks_and_stays_symmetric():
    grid = np.linspace(0.0, 6000.0, 4)
    Y, PHI = orbfast.propagate_many(np.array([LEO, LEO * 1.01]), grid, *EARTH, transition=True)
    P = orbfast.propagate_covariance(PHI, P0)
    rotated = orbfast.rtn_covariance(P, Y)
    assert rotated.shape == (2, 4, 6, 6)
    T = np.zeros((2, 4, 6, 6))
    T[..., :3, :3] = T[..., 3:, 3:] = rtn_rows(Y)
    expected = T @ P @ np.swapaxes(T, -1, -2)
    assert np.all(np.abs(rotated - expected) <= 1e-13 * np.abs(P).max())
    assert_bitwise_equal(rotated, np.swapaxes(rotated, -1, -2))
    # A rotation keeps the trace of each block.
    np.testing.assert_allclose(
        np.trace(rotated[..., :3, :3], axis1=-2, axis2=-1),
        np.trace(P[..., :3, :3], axis1=-2, axis2=-1),
        rtol=1e-13,
    )


@pytest.mark.parametrize("name", sorted(DEGENERATE_STATES)[:4] + ["radial", "at rest"])
def test_rtn_of_a_degenerate_reference_is_nan(name):
    ref = np.array([LEO, DEGENERATE_STATES[name]])
    if name in ("unbound", "parabolic"):  # still a frame: only r = 0, h = 0 or non-finite fail
        assert np.isfinite(orbfast.rtn_difference(ref, ref)).all()
        return
    d = orbfast.rtn_difference(ref, ref)
    P = orbfast.rtn_covariance(np.array([P0, P0]), ref)
    assert np.isfinite(d[0]).all() and np.isnan(d[1]).all()
    assert np.isfinite(P[0]).all() and np.isnan(P[1]).all()


# --- statuses, constants, single forms -------------------------------------------------------


def test_status_names_what_propagate_many_returns():
    Status = orbfast.Status
    FALLS_IN = [7000.0, 0.0, 0.0, 0.0, 0.05, 0.0]
    Y0 = np.array([LEO, [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0], [np.nan] * 6, FALLS_IN])
    _, status = orbfast.propagate_many(Y0, [60.0, 1200.0], *EARTH, return_status=True)
    assert status.dtype == np.int8
    assert [Status(code) for code in status] == [
        Status.PROPAGATED,
        Status.NOT_BOUND,
        Status.NOT_BOUND,
        Status.NO_STEP,
    ]
    assert ((status == Status.NOT_BOUND) == [False, True, True, False]).all()
    _, far = orbfast.propagate_many(LEO, [1e308], *EARTH, return_status=True)
    assert Status(far[0]) is Status.TOO_MANY_STEPS
    assert {s.name: int(s) for s in Status} == {
        "PROPAGATED": 0,
        "NOT_BOUND": 1,
        "KEPLER_FAILURE": 2,
        "NO_STEP": 3,
        "TOO_MANY_STEPS": 4,
    }
    assert all(s.message and "\n" not in s.message for s in Status)
    assert "retired" in Status.KEPLER_FAILURE.message


def test_earth_is_the_documented_model_and_spreads_into_any_call():
    assert orbfast.EARTH == EARTH and tuple(orbfast.EARTH._fields) == ("J2", "Re", "mu")
    assert (orbfast.EARTH.J2, orbfast.EARTH.Re, orbfast.EARTH.mu) == EARTH
    assert orbfast.Body(*EARTH) == orbfast.EARTH
    grid = [0.0, 600.0]
    for got, expected in zip(
        orbfast.propagate(LEO, grid, *orbfast.EARTH), orbfast.propagate(LEO, grid, *EARTH)
    ):
        assert_bitwise_equal(got, expected)


def test_one_state_and_one_time_are_grids_of_one():
    grid = [0.0, 600.0]
    many = orbfast.propagate_many(LEO, grid, *EARTH, transition=True, return_status=True)
    batch = orbfast.propagate_many(LEO[None], grid, *EARTH, transition=True, return_status=True)
    assert many[0].shape == (1, 2, 6) and many[1].shape == (1, 6, 6, 2)
    for got, expected in zip(many, batch):
        assert_bitwise_equal(got, expected)
    states, stm = orbfast.propagate(LEO, 600.0, *EARTH)
    listed = orbfast.propagate(LEO, [600.0], *EARTH)
    assert states.shape == (1, 6) and stm.shape == (6, 6, 1)
    assert_bitwise_equal(states, listed[0])
    assert_bitwise_equal(stm, listed[1])
    with pytest.raises(ValueError, match="t must be finite, got nan at index 0"):
        orbfast.propagate(LEO, np.nan, *EARTH)
