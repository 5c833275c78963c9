"""Shared constants, sample states and comparison helpers for the test suite."""

import math
import os
import sys

import numpy as np
import pytest

# Test modules import the independent pure-Python references that sit beside them.
sys.path.insert(0, os.path.dirname(__file__))

# Earth model used throughout (km, s).
J2 = 1.08262668e-3
RE = 6378.137
MU = 398600.4418
EARTH = (J2, RE, MU)


def kepler_to_cartesian(a, e, i, raan, argp, nu, mu=MU):
    """Classical elements (km, rad) -> Cartesian state (km, km/s), two-body."""
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * math.cos(nu))
    rp = np.array([r * math.cos(nu), r * math.sin(nu), 0.0])
    vp = math.sqrt(mu / p) * np.array([-math.sin(nu), e + math.cos(nu), 0.0])
    cO, sO = math.cos(raan), math.sin(raan)
    ci, si = math.cos(i), math.sin(i)
    cw, sw = math.cos(argp), math.sin(argp)
    R = np.array(
        [
            [cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci, sO * si],
            [sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci, -cO * si],
            [sw * si, cw * si, ci],
        ]
    )
    return np.concatenate([R @ rp, R @ vp])


# Named realistic Earth orbits: (a km, e, i rad, raan, argp, true anomaly).
NAMED_ORBITS = {
    "leo": (6778.0, 0.001, math.radians(51.6), 0.3, 0.5, 1.0),
    "sun_sync": (7078.0, 0.0012, math.radians(98.2), 2.0, 1.0, 4.0),
    "meo": (26560.0, 0.01, math.radians(55.0), 4.0, 0.2, 2.5),
    "geo": (42164.0, 0.0002, math.radians(0.05), 1.0, 2.0, 3.0),
    "molniya": (26600.0, 0.74, math.radians(63.4), 5.0, math.radians(270.0), 0.7),
}


def named_states():
    """(names, (N, 6) array) of the named orbits."""
    names = list(NAMED_ORBITS)
    return names, np.array([kepler_to_cartesian(*NAMED_ORBITS[k]) for k in names])


def random_states(n, seed=12345, e_max=0.5):
    """n deterministic bound Cartesian Earth states spanning LEO to beyond GEO."""
    rng = np.random.default_rng(seed)
    out = np.empty((n, 6))
    for k in range(n):
        e = rng.uniform(0.0, e_max)
        a = rng.uniform(6700.0, 45000.0) / (1.0 - e) * (1.0 - e * 0.5)
        a = max(a, (RE + 200.0) / (1.0 - e))
        out[k] = kepler_to_cartesian(
            a,
            e,
            rng.uniform(0.0, math.pi * 0.95),
            rng.uniform(0, 2 * math.pi),
            rng.uniform(0, 2 * math.pi),
            rng.uniform(0, 2 * math.pi),
        )
    return out


def assert_bitwise_equal(actual, expected):
    """Equal to the last bit, NaN matching NaN and -0.0 distinct from +0.0."""
    a = np.ascontiguousarray(actual, dtype=np.float64)
    b = np.ascontiguousarray(expected, dtype=np.float64)
    assert a.shape == b.shape, (a.shape, b.shape)
    ia = a.view(np.int64)
    ib = b.view(np.int64)
    both_nan = np.isnan(a) & np.isnan(b)
    bad = (ia != ib) & ~both_nan
    if bad.any():
        idx = np.argwhere(bad)[:5]
        detail = [(tuple(i), a[tuple(i)], b[tuple(i)]) for i in idx]
        raise AssertionError(f"{int(bad.sum())} entries differ in their bits, e.g. {detail}")


@pytest.fixture(scope="session")
def earth():
    return EARTH
