"""Deterministic sample inputs shared by the benchmark driver and the bit-identity check.

Everything here is generated from fixed seeds, so two runs (or two builds) see exactly
the same doubles.
"""

import numpy as np

# Earth model (km, s).
J2 = 1.08262668e-3
RE = 6378.137
MU = 398600.4418
EARTH = (J2, RE, MU)


def kepler_to_cartesian(a, e, i, raan, argp, nu, mu=MU):
    """Vectorised two-body classical elements (km, rad) -> (N, 6) Cartesian states."""
    a, e, i, raan, argp, nu = np.broadcast_arrays(
        *(np.atleast_1d(np.asarray(x, dtype=np.float64)) for x in (a, e, i, raan, argp, nu))
    )
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * np.cos(nu))
    rp = np.stack([r * np.cos(nu), r * np.sin(nu), np.zeros_like(r)], axis=-1)
    vp = np.sqrt(mu / p)[:, None] * np.stack(
        [-np.sin(nu), e + np.cos(nu), np.zeros_like(r)], axis=-1
    )
    cO, sO, ci, si = np.cos(raan), np.sin(raan), np.cos(i), np.sin(i)
    cw, sw = np.cos(argp), np.sin(argp)
    R = np.empty(a.shape + (3, 3))
    R[:, 0, 0] = cO * cw - sO * sw * ci
    R[:, 0, 1] = -cO * sw - sO * cw * ci
    R[:, 0, 2] = sO * si
    R[:, 1, 0] = sO * cw + cO * sw * ci
    R[:, 1, 1] = -sO * sw + cO * cw * ci
    R[:, 1, 2] = -cO * si
    R[:, 2, 0] = sw * si
    R[:, 2, 1] = cw * si
    R[:, 2, 2] = ci
    return np.concatenate([np.einsum("nij,nj->ni", R, rp), np.einsum("nij,nj->ni", R, vp)], axis=1)


def orbit_states(n, seed=20240601, e_max=0.5):
    """n bound Earth orbits from LEO to beyond GEO, eccentricity up to e_max."""
    rng = np.random.default_rng(seed)
    e = rng.uniform(0.0, e_max, n)
    rp = rng.uniform(6578.0, 42000.0, n)  # perigee radius, above the atmosphere
    a = rp / (1.0 - e)
    return kepler_to_cartesian(
        a,
        e,
        rng.uniform(0.0, np.pi * 0.97, n),
        rng.uniform(0.0, 2 * np.pi, n),
        rng.uniform(0.0, 2 * np.pi, n),
        rng.uniform(0.0, 2 * np.pi, n),
    )


def offsets(m, seed=7, span=86400.0):
    """m time offsets in s, sorted, starting at 0, up to `span`."""
    rng = np.random.default_rng(seed)
    t = np.sort(rng.uniform(0.0, span, m))
    if m:
        t[0] = 0.0
    return t


# Cartesian rows that sit on the edges of the conversion: each yields inf/NaN or
# signed zeros somewhere, never an error.
EDGE_CART = np.array(
    [
        [0.0, 0.0, 0.0, 0.0, 0.0, 0.0],  # r = 0
        [7000.0, 0.0, 0.0, 0.0, 0.0, 0.0],  # h = 0, radial fall
        [7000.0, 0.0, 0.0, 0.0, 20.0, 0.0],  # unbound
        [7000.0, 0.0, 0.0, 0.0, -7.546, 0.0],  # retrograde equatorial
        [7000.0, 0.0, 0.0, 0.0, 7.546, 0.0],  # prograde equatorial, exactly circular-ish
        [0.0, 7000.0, 0.0, -7.546, 0.0, 0.0],
        [7000.0, 0.0, 0.0, 0.0, 0.0, 7.546],  # polar
        [-7000.0, -0.0, 0.0, -0.0, -5.3, 5.3],
        [np.nan, 0.0, 0.0, 0.0, 7.5, 0.0],
        [np.inf, 0.0, 0.0, 0.0, 7.5, 0.0],
        [7000.0, 0.0, 1e-300, 0.0, 7.5, 1e-300],
        [1e10, 1e10, 1e10, 1e-5, 1e-5, 1e-5],
    ]
)

# GEqOE rows on the edges of the inverse map. Each is converted on its own: some of
# them (|g| >= 1, NaN) would otherwise decide the sweep count of a whole batch.
EDGE_EQ = np.array(
    [
        [1e-3, 0.1, 0.2, 0.0, 0.0, -0.0],  # L = -0.0 stays -0.0
        [1e-3, 0.1, 0.2, 0.1, 0.2, 7.0],  # reduced to 7 - 2 pi
        [1e-3, 0.1, 0.2, 0.1, 0.2, -1.0],
        [1e-3, 0.1, 0.2, 0.1, 0.2, -1e-17],  # reduces to exactly 2 pi
        [1e-3, 0.1, 0.2, 0.1, 0.2, 1e6],
        [-1e-3, 0.1, 0.2, 0.1, 0.2, 1.0],  # nu < 0
        [0.0, 0.1, 0.2, 0.1, 0.2, 1.0],  # nu = 0
        [1e-3, 0.0, 0.0, 0.0, 0.0, 0.0],
        [1e-3, 0.0, 0.0, 0.0, 0.0, np.pi],
        [1e-3, 0.0, 0.0, 0.6, 0.6, 1.0],  # |g| > 1
        [1e-3, 0.0, 0.0, 0.99, 0.0, 1e-3],  # near-parabolic
        [1e-3, 5.0, -3.0, 0.2, -0.3, 2.0],  # large inclination parameters
        [1e-3, np.nan, 0.0, 0.1, 0.1, 1.0],
        [1e-3, 0.0, 0.0, 0.1, 0.1, np.nan],
        [1e-3, 0.0, 0.0, 0.1, 0.1, np.inf],
    ]
)
