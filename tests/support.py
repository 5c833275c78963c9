"""What the tests share: models, state samplers and the states several tests start from,
the modules' fixed messages, and the comparisons.

Importable by name from every test (pytest's `pythonpath` puts this directory on the
path), and by tools/valgrind_driver.py, so it imports nothing beyond NumPy, the two
modules and the pure-Python references beside it.
"""

import ctypes
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np

# The two-body sampler the examples use too (examples/ is on the tests' path).
from _j2_support import kepler_to_cartesian as kepler_to_cartesian
from ieee_math import KeplerNotConverged, reduce_longitude, solve_kepler_safeguarded

# The GEqOE sampler and its model table live with the conversion reference for now;
# tests take them from here.
from reference_geqoe2rv import SAMPLE_MODELS as SAMPLE_MODELS
from reference_geqoe2rv import sample_geqoe_states as sample_geqoe_states

import derivfast
import orbfast

# --- models ------------------------------------------------------------------------------

# Earth in km and s.
J2 = 1.08262668e-3
RE = 6378.137
MU = 398600.4418
EARTH = (J2, RE, MU)
KEPLER = (0.0, RE, MU)  # the same Earth without J2
EARTH_M = (J2, RE * 1e3, MU * 1e9)  # the same Earth in m and s

# name -> (position scale, velocity scale, model), applied to states in km and km/s.
# "round_earth" is there because 1/Re*T and T/Re differ in their last bit for it (they
# coincide for the standard Earth constants), so grouping slips in the unit factors show
# up. "strong_j2" makes the J2 terms big enough that a one-ulp slip in them survives into
# the results instead of being absorbed by the Kepler terms.
CARTESIAN_MODELS = {
    "earth_km": (1.0, 1.0, EARTH),
    "kepler": (1.0, 1.0, KEPLER),
    "earth_m": (1e3, 1e3, EARTH_M),
    "normalised": (1.0 / RE, 1.0 / math.sqrt(MU / RE), (J2, 1.0, 1.0)),
    "round_earth": (1.0, 1.0, (1.0826e-3, 6371.0, 398600.0)),
    "strong_j2": (1.0, 1.0, (0.3, RE, MU)),
}


def in_model_units(states, model):
    """(states in the units of CARTESIAN_MODELS[model], its (J2, Re, mu))."""
    ps, vs, params = CARTESIAN_MODELS[model]
    scaled = np.array(states, dtype=np.float64)
    scaled[:, :3] *= ps
    scaled[:, 3:] *= vs
    return scaled, params


# --- Cartesian states --------------------------------------------------------------------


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


def near_equatorial_states():
    """Orbits at and around the q1 = q2 = 0 point, and close to (not at) retrograde."""
    incs = [0.0, 1e-12, 1e-8, 1e-4, math.pi - 1e-3, math.pi - 1e-7]
    return np.array(
        [
            kepler_to_cartesian(7200.0 + 3000.0 * k, e, i, 0.7 * k, 1.1, 0.4 * k)
            for k, i in enumerate(incs)
            for e in (0.0, 0.3)
        ]
    )


def coordinate_plane_states():
    """Positions with exactly zero components, where products of zeros carry signs."""
    positions = [
        (0.0, 7000.0, 1500.0),
        (0.0, -7000.0, -1500.0),
        (7000.0, 0.0, 1500.0),
        (-7000.0, 0.0, -1500.0),
        (0.0, 0.0, 7000.0),
        (0.0, 0.0, -7000.0),
        (7000.0, 0.0, 0.0),
        (0.0, -7000.0, 0.0),
    ]
    velocities = [
        (0.5, -1.0, 7.3),
        (-7.0, 0.0, 1.0),
        (-1.0, 7.2, 0.0),
        (0.0, 0.0, -7.4),
        (-7.2, -1.0, 0.0),
    ]
    out = []
    for r in positions:
        for v in velocities:
            h = np.cross(r, v)
            # Leave out rectilinear and retrograde equatorial states (degenerate).
            if h[0] == 0.0 and h[1] == 0.0 and h[2] <= 0.0:
                continue
            out.append(r + v)
    return np.array(out)


# Batches of Cartesian states in km and km/s, for the bit-for-bit checks of the functions
# that take them.
CARTESIAN_SETS = {
    "random": lambda: random_states(300),
    "eccentric": lambda: random_states(100, seed=2024, e_max=0.95),
    "named": lambda: named_states()[1],
    "near_equatorial": near_equatorial_states,
    "coordinate_planes": coordinate_plane_states,
}


# The initial state of the propagation tests: a 500 km LEO at ISS inclination.
LEO = kepler_to_cartesian(6878.0, 0.0012, math.radians(51.6), 0.4, 1.1, 2.3)
# Far beyond any sensible horizon the linear drift of LEO's p1, p2 leaves the elliptic
# domain; at this offset the propagated Kepler equation has no convergent Newton iteration.
FAR_OFFSET = 3625000.0


def geqoe(states, model=EARTH):
    """rv2geqoe as one (N, 6) array of rows."""
    return np.column_stack(orbfast.rv2geqoe(states, *model))


LEO_EQ = geqoe(LEO)[0]

# Two ordinary states to put around a degenerate one in a batch.
GOOD_A = kepler_to_cartesian(7000.0, 0.01, 0.9, 1.0, 2.0, 3.0)
GOOD_B = kepler_to_cartesian(26000.0, 0.6, 1.1, 4.0, 0.5, 0.2)

DEGENERATE_STATES = {
    "zero_radius": [0.0, 0.0, 0.0, 1.0, 2.0, 3.0],
    "unbound": [7000.0, 0.0, 0.0, 0.0, 12.0, 0.0],
    "retrograde_equatorial": [7000.0, 0.0, 0.0, 0.0, -7.5, 0.0],
}

# A bound state that falls straight into the centre: the series of the span propagation
# break down there, about 1000 s on (no step meets tol).
FALLS_IN = [7000.0, 0.0, 0.0, -1.0, 0.0, 0.0]

# A bound orbit (e = 0.99995, 300 km perigee, just past it) whose generalised Kepler
# equation (|p| = 0.9993) Newton's iteration does not settle within its 1000 sweeps:
# solve_kep_gen fails on it, and the functions that solve on the way finish it with
# their safeguarded root.
KEPLER_FAILS = kepler_to_cartesian((RE + 300.0) / 5e-5, 0.99995, 1.0, 0.2, 0.3, 0.1)


# --- GEqOE states ------------------------------------------------------------------------

NU_7000 = math.sqrt(MU / 7000.0**3)  # mean motion of a 7000 km generalised orbit
# |p| = 1.5: Newton's iteration for this state cycles and never converges.
STUCK_EQ = np.array([NU_7000, 0.1, 0.2, 1.5, 0.0, 1.0])
# |p| = 0.99 (perigee at twice the Earth's radius): Newton's iteration settles into a
# two-cycle at the rounding floor whose steps stay above 1e-14, although the equation has
# its one root. solve_kep_gen fails on it; the functions that solve on the way do not.
STALLS_EQ = np.array(
    [
        math.sqrt(MU / (2.0 * RE / 0.01) ** 3),
        0.1,
        0.2,
        0.6377755103653141,
        0.7571937654116436,
        0.7002610024851648,
    ]
)

# Earth rows the sampler will not produce: circular, equatorial, circular-equatorial,
# nearly retrograde-equatorial (|q| = 47), L = -0.0, a tiny negative L (reduces to
# exactly 2*pi), a large L, and the nearly retrograde one again with that tiny L.
EDGE_EQ = [
    [NU_7000, 0.3, -0.2, 0.0, 0.0, 2.0],
    [NU_7000, 0.0, 0.0, 0.3, -0.4, 5.0],
    [NU_7000, 0.0, 0.0, 0.0, 0.0, -0.0],
    [NU_7000, 40.0, -25.0, 0.5, 0.2, 3.0],
    [NU_7000, 0.1, 0.2, 0.2, 0.1, -1e-17],
    [NU_7000, -0.7, 0.4, -0.55, 0.25, 1e6],
    [NU_7000, 40.0, -25.0, 0.5, 0.2, -1e-17],
]

# Rows outside the elements' domain whose Kepler solve still converges.
OUT_OF_DOMAIN_EQ = {
    "p_outside_unit_disc": [NU_7000, 0.1, 0.2, 0.8, 0.7, 1.0],
    "negative_nu": [-NU_7000, 0.1, 0.2, 0.3, 0.1, 1.0],
    "zero_nu": [0.0, 0.1, 0.2, 0.3, 0.1, 1.0],
    "nan_nu": [math.nan, 0.1, 0.2, 0.3, 0.1, 1.0],
    "nan_q1": [NU_7000, math.nan, 0.2, 0.3, 0.1, 1.0],
    "nan_p2": [NU_7000, 0.1, 0.2, 0.3, math.nan, 1.0],
    "nan_L": [NU_7000, 0.1, 0.2, 0.3, 0.1, math.nan],
    "infinite_L": [NU_7000, 0.1, 0.2, 0.3, 0.1, math.inf],
}


def sample_model(name, n, seed, edges=False, **sampler_args):
    """(model, n sampled GEqOE rows) for SAMPLE_MODELS[name]; with `edges`, the Earth
    models in km also get EDGE_EQ."""
    params, model_args = SAMPLE_MODELS[name]
    eq = sample_geqoe_states(n, seed, **{**model_args, **sampler_args})
    if edges and params[1] > 1000.0 and params[0] < 0.01:
        eq = np.vstack([eq, EDGE_EQ])
    return params, eq


def kepler_fails(rows):
    """Whether the one Kepler solve of these GEqOE rows, as the functions that solve on
    the way make it (safeguarded inside the elliptic domain), fails: only a row outside
    the domain whose iteration does not converge within its 1000 sweeps can fail it."""
    rows = np.asarray(rows, dtype=np.float64).reshape(-1, 6)
    try:
        solve_kepler_safeguarded(
            [reduce_longitude(float(r[5])) for r in rows],
            [float(r[3]) for r in rows],
            [float(r[4]) for r in rows],
        )
    except KeplerNotConverged:
        return True
    return False


# --- the modules' fixed texts and names --------------------------------------------------


def non_convergence(max_iter=1000):
    """What every function says when its Kepler solve reaches max_iter sweeps."""
    return (
        f"Newton-Raphson solver failed to converge within {max_iter} iterations in solve_kep_gen."
    )


# Refusals of a state batch by the conversions, for a wrong 1-D length, a wrong 2-D
# width and any other number of dimensions.
CONVERSION_SHAPE_MESSAGES = (
    "1-D input must have exactly 6 elements",
    "2-D input must have shape (N, 6)",
    "Input must be 1-D (6,) or 2-D (N, 6)",
)


def jacobian_shape_messages(name):
    """The same three refusals in the words of the Jacobian function `name`."""
    return (
        f"{name}: 1-D input must have 6 elements",
        f"{name}: 2-D input must be (N, 6)",
        f"{name}: input must be 1-D or 2-D",
    )


# One-state arguments of wrong shapes: one row or one column of a 2-D array, 1-D ones of
# the wrong length, and a 0-D array.
BAD_SINGLE_SHAPES = [(1, 6), (6, 1), (5,), (7,), (0,), ()]
Y0_MESSAGE = "y0 must be a 1-D 6-element GEqOE state vector."
Y0_CART_MESSAGE = "y0_cart must be a 1-D 6-element Cartesian state vector."

# What propagate says of a state it cannot propagate (propagate_many's statuses 1, 3 and
# 4); NO_STEP names tol as it was passed.
NOT_BOUND = (
    "y0_cart is not the state of a bound orbit: its position and velocity are not finite, "
    "its radius is zero, or its energy is not negative"
)
NO_STEP = (
    "propagation failed: no step meets tol={} (tol is below what double precision resolves "
    "for this orbit, or the orbit falls into the centre)"
)
TOO_LONG = "propagation refused: the span needs more than 1000000 steps"

ORDER_RANGE = "Taylor order must be in [1, 4]."
ONLY_ORDER_ONE = "C++ staged propagator currently supports order=1 only."
INVALID_CAPSULE = "Invalid coefficient object capsule."
NULL_CAPSULE = "Coefficient capsule is null."


# Functions beside those of fixed contract: like orbfast.TaylorPropagator, they
# check their own arguments (errors naming them) and release the interpreter lock, so
# the tables of the fixed contract (shapes, messages, the lock held) do not describe
# them; test_span_propagation.py owns them.
SELF_CHECKING_FUNCTIONS = ("propagate", "propagate_many")
# The helpers around a propagation (elements, covariances, the RTN frame) check their own
# arguments too, and hold the lock; test_orbit_helpers.py owns them.
HELPER_FUNCTIONS = (
    "elements_to_cartesian",
    "cartesian_to_elements",
    "propagate_covariance",
    "rtn_difference",
    "rtn_covariance",
)


def public_functions():
    """Every public function of both modules of the fixed contract, in the order each
    module registers them (classes, such as orbfast.TaylorPropagator, are not functions,
    and SELF_CHECKING_FUNCTIONS are left out)."""
    return [
        value
        for module in (orbfast, derivfast)
        for name, value in vars(module).items()
        if callable(value)
        and not isinstance(value, type)
        and not name.startswith("_")
        and name not in SELF_CHECKING_FUNCTIONS
        and name not in HELPER_FUNCTIONS
    ]


# --- coefficient handles made by hand ----------------------------------------------------

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_ALIVE = []  # names and payloads outlive the capsules that point at them


def foreign_capsule(name):
    """A capsule made outside the module around 32 zero bytes: under the handle's own
    name it is a holder that holds no record (an all-zero shared_ptr)."""
    payload = ctypes.create_string_buffer(32)
    _ALIVE.append(payload)
    c_name = None
    if name is not None:
        c_name = ctypes.create_string_buffer(name.encode())
        _ALIVE.append(c_name)
        c_name = ctypes.cast(c_name, ctypes.c_char_p)
    return _capsule_new(ctypes.addressof(payload), c_name, None)


# --- comparisons -------------------------------------------------------------------------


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


# --- interrupting a long call ---------------------------------------------------------------

# The child of interrupted(): runs `setup`, reports that it started, runs `call` and
# reports the name of what it raised and when, on the clock the parent reads too.
_INTERRUPTED_CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import orbfast
    from support import EARTH, named_states

    class Stop(Exception):
        pass

    if sys.argv[3] == "handler":
        def handler(signum, frame):
            raise Stop()
        signal.signal(signal.SIGINT, handler)
    exec(sys.argv[2])
    print("started", flush=True)
    try:
        exec(sys.argv[1])
        print("finished", flush=True)
    except BaseException as e:
        print(type(e).__name__, repr(time.monotonic()), flush=True)
    """
)


def interrupted(call, setup, handler, wait=1.0):
    """(name of what `call` raised, seconds from the SIGINT to it) when a child process
    that runs `setup` then `call` (Python source, with numpy as np, orbfast, EARTH and
    named_states at hand) is sent SIGINT `wait` seconds into the call; with `handler`, the
    child's SIGINT handler raises its own exception, Stop."""
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [
        here,
        os.path.join(os.path.dirname(here), "examples"),
        os.environ.get("PYTHONPATH", ""),
    ]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    child = subprocess.Popen(
        [
            sys.executable,
            "-c",
            _INTERRUPTED_CHILD,
            call,
            setup,
            "handler" if handler else "default",
        ],
        stdout=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(wait)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().split()
        child.wait(timeout=30)
    finally:
        child.kill()
    assert len(line) == 2, line  # the call did not finish first
    return line[0], float(line[1]) - sent
