"""orbfast.propagate and orbfast.propagate_many: propagation over any span by Taylor
series of the Cartesian equations of motion, with their transition matrices.

The evidence: DOP853 integrations of the Cartesian J2 equations with their variational
equations (examples/_j2_support.py) over a day of LEO, three days of Molniya and a day of
every orbit class; central differences of the propagated map across many steps; time
reversal; for the catalogue, each state's bits against the same state propagated alone,
over any number of worker threads; and, for stopping, a SIGINT sent from outside to a
subprocess.
"""

import hashlib
import math
import os
import re
import sys
import threading
import time
import warnings

import numpy as np
import pytest
from _j2_support import integrate, scaled_stm_error
from support import (
    DEGENERATE_STATES,
    EARTH,
    NAMED_ORBITS,
    NO_STEP,
    NOT_BOUND,
    RE,
    TOO_LONG,
    assert_bitwise_equal,
    interrupted,
    kepler_to_cartesian,
    named_states,
    random_states,
)

import orbfast

DAY = 86400.0
# The 500 km LEO (e = 0.001, i = 51.6 deg) and the Molniya orbit of the accuracy claims.
LEO_500 = kepler_to_cartesian(RE + 500.0, 0.001, math.radians(51.6), 0.3, 0.0, 1.0)
MOLNIYA = kepler_to_cartesian(*NAMED_ORBITS["molniya"])
ORBITS = {"leo": LEO_500, "molniya": MOLNIYA}

# Every orbit class of the accuracy table, the edges included: retrograde equatorial
# (where the elements of the GEqOE conversions are singular) and just short of it, and
# eccentricities up to 0.999 (perigee 1.1 Earth radii), each from just before perigee.
CLASSES = {
    "leo": LEO_500,
    "meo": kepler_to_cartesian(26560.0, 0.01, math.radians(55.0), 1.0, 0.5, 2.0),
    "geo": kepler_to_cartesian(42164.0, 0.0002, math.radians(0.05), 1.0, 0.5, 2.0),
    "molniya": kepler_to_cartesian(26600.0, 0.74, math.radians(63.4), 4.71, 0.5, -0.3),
    "gto": kepler_to_cartesian(24400.0, 0.73, math.radians(27.0), 3.0, 0.2, -0.3),
    "heo e 0.9": kepler_to_cartesian(RE * 1.15 / 0.1, 0.9, math.radians(40.0), 1.0, 2.0, -0.3),
    "i 180": kepler_to_cartesian(RE + 700.0, 0.01, math.pi, 0.0, 0.3, 1.0),
    "i 179.99": kepler_to_cartesian(RE + 700.0, 0.01, math.radians(179.99), 0.2, 0.3, 1.0),
    "e 0.99": kepler_to_cartesian(RE * 1.1 / 0.01, 0.99, math.radians(30.0), 1.0, 2.0, -0.05),
    "e 0.999": kepler_to_cartesian(RE * 1.1 / 1e-3, 0.999, math.radians(30.0), 1.0, 2.0, -0.02),
}


def position_error(states, ref):
    return np.linalg.norm(states[:, :3] - ref[:, :3], axis=1)


def flip(y):
    """The same positions with the velocities reversed: J2 motion run backwards."""
    return np.asarray(y) * np.array([1.0, 1.0, 1.0, -1.0, -1.0, -1.0])


# --- against the integration of the equations of motion --------------------------------

# DOP853 at rtol 1e-13: a day of LEO every minute, three days of Molniya every 10 min.
REFERENCE_GRIDS = {
    "leo": np.arange(0.0, DAY + 1.0, 60.0),
    "molniya": np.arange(0.0, 3 * DAY + 1.0, 600.0),
}


@pytest.fixture(scope="module")
def references():
    cache = {}

    def get(name):
        if name not in cache:
            grid = REFERENCE_GRIDS[name]
            cache[name] = (grid, *integrate(ORBITS[name], grid, rtol=1e-13, atol=1e-15))
        return cache[name]

    return get


@pytest.mark.parametrize("order", [None, 10, 16], ids=["automatic order", "order 10", "order 16"])
@pytest.mark.parametrize("name", ORBITS)
def test_states_and_matrices_agree_with_the_variational_equations(references, name, order):
    y0 = ORBITS[name]
    grid, ref, ref_stm = references(name)
    states, stm = orbfast.propagate(y0, grid, *EARTH, order=order)  # tol 1e-6 km a step
    assert position_error(states, ref).max() < 1e-3  # 1 m
    day = grid <= DAY
    assert scaled_stm_error(y0, stm[:, :, day], ref_stm[:, :, day]).max() < 1e-6
    # The error follows tol, within tol times the steps: a hundredth of it brings three
    # days of Molniya within millimetres.
    for tol in (1e-6, 1e-8):
        fine, _, info = orbfast.propagate(y0, grid, *EARTH, tol=tol, order=order, return_info=True)
        assert position_error(fine, ref).max() <= tol * info["steps"]


def test_backward_agrees_with_the_integration_of_the_reversed_motion():
    # Backward from y0 is forward from y0 with its velocity reversed, positions alike.
    grid = np.linspace(0.0, 6 * 3600.0, 37)
    ref, ref_stm = integrate(flip(LEO_500), grid, rtol=1e-13, atol=1e-15)
    states, stm = orbfast.propagate(LEO_500, -grid, *EARTH)
    assert position_error(states, flip(ref)).max() < 1e-3
    d = flip(np.ones(6))
    ref_stm = ref_stm * d[:, None, None] * d[None, :, None]
    assert scaled_stm_error(LEO_500, stm, ref_stm).max() < 1e-6


@pytest.mark.parametrize("name", ORBITS)
def test_going_back_from_the_end_retraces_the_way_out(name):
    # Out over one day and back from where it ended, through other steps: the same
    # path, and the return trip's matrix is the inverse of the outward one.
    y0 = ORBITS[name]
    out = np.linspace(0.0, DAY, 49)
    states, stm = orbfast.propagate(y0, out, *EARTH)
    back, back_stm = orbfast.propagate(states[-1], out - DAY, *EARTH)
    assert position_error(back, states).max() < 1e-3
    inverse = np.linalg.inv(stm[:, :, -1])[:, :, None]
    assert scaled_stm_error(states[-1], back_stm[:, :, :1], inverse).max() < 1e-6


@pytest.fixture(scope="module")
def class_references():
    """DOP853 (rtol 1e-13) over one day, every 30 minutes, for every orbit class."""
    grid = np.linspace(0.0, DAY, 49)
    return grid, {
        name: integrate(y0, grid, rtol=1e-13, atol=1e-15)[0] for name, y0 in CLASSES.items()
    }


@pytest.mark.parametrize("tol", [1e-3, 1e-5])
def test_every_class_stays_within_tol_times_steps_and_the_estimate_finds_its_error(
    class_references, tol
):
    # The documented bound, on a catalogue mixing every class: no state reported as
    # propagated (status 0) has an error over the day beyond tol times its steps; and
    # return_info's estimate of that error is within a factor of 3 of it.
    grid, refs = class_references
    states = np.array(list(CLASSES.values()))
    Y, status, info = orbfast.propagate_many(
        states, grid, *EARTH, tol=tol, return_status=True, return_info=True
    )
    assert status.tolist() == [0] * len(CLASSES)
    assert info["steps"].dtype == np.uint64 and (info["steps"] > 0).all()
    for k, name in enumerate(CLASSES):
        error = position_error(Y[k], refs[name]).max()
        assert error <= tol * info["steps"][k], name
        assert error / 3 <= info["error_estimate"][k] <= 3 * error, name


# --- the transition matrices are the derivative of the propagated map ------------------


def central_differences(y0, grid, **kwargs):
    steps = np.array([1e-3] * 3 + [1e-6] * 3)  # km, km/s
    columns = []
    for j in range(6):
        plus, minus = y0.copy(), y0.copy()
        plus[j] += steps[j]
        minus[j] -= steps[j]
        d = orbfast.propagate(plus, grid, *EARTH, **kwargs)[0]
        d -= orbfast.propagate(minus, grid, *EARTH, **kwargs)[0]
        columns.append(d / (2 * steps[j]))
    return np.stack(columns, axis=-1).transpose(1, 2, 0)  # (6, 6, M)


# Grids past a whole period each way, many steps each (LEO's period is 95 min,
# Molniya's 12 h).
FD_GRIDS = {
    "leo": np.array([-6000.0, -2500.0, 1500.0, 6000.0]),
    "molniya": np.array([-45000.0, -4000.0, 3000.0, 20000.0, 45000.0]),
}


@pytest.mark.parametrize("order", [4, 10, 16])
@pytest.mark.parametrize("name", ORBITS)
def test_transition_matrices_are_central_differences_of_the_map(name, order):
    y0, grid = ORBITS[name], FD_GRIDS[name]
    stm = orbfast.propagate(y0, grid, *EARTH, order=order)[1]
    fd = central_differences(y0, grid, order=order)
    assert scaled_stm_error(y0, stm, fd).max() < 1e-6


# --- grids -------------------------------------------------------------------------------


def test_each_time_gets_the_bits_of_its_side_of_the_epoch_whatever_the_grid():
    # The steps depend on nothing but the state, so a time's result does not depend on
    # the other times asked for: shuffled, each side alone, one time at a time, the same.
    rng = np.random.default_rng(3)
    grid = np.concatenate([np.linspace(-9e4, 1.2e5, 43), [777.0, 777.0, -5.0, -5.0, 0.0]])
    grid = rng.permutation(grid)
    states, stm = orbfast.propagate(MOLNIYA, grid, *EARTH)
    order = np.argsort(grid, kind="stable")
    sorted_states, sorted_stm = orbfast.propagate(MOLNIYA, grid[order], *EARTH)
    assert_bitwise_equal(states[order], sorted_states)
    assert_bitwise_equal(stm[:, :, order], sorted_stm)
    for side in (grid < 0, grid >= 0):
        alone, alone_stm = orbfast.propagate(MOLNIYA, grid[side], *EARTH)
        assert_bitwise_equal(states[side], alone)
        assert_bitwise_equal(stm[:, :, side], alone_stm)
    for k in rng.choice(len(grid), 5, replace=False):
        alone, alone_stm = orbfast.propagate(MOLNIYA, grid[k : k + 1], *EARTH)
        assert_bitwise_equal(states[k : k + 1], alone)
        assert_bitwise_equal(stm[:, :, k : k + 1], alone_stm)
    assert np.isfinite(states).all() and np.isfinite(stm).all()


@pytest.mark.parametrize("extra", [100.0, 110.0, 3.1e5 + 0.5], ids=["100 s", "110 s", "3.6 d"])
def test_success_does_not_depend_on_the_grid(extra):
    # An e = 0.99 state: any extra output time leaves the others' bits alone.
    y0 = CLASSES["e 0.99"]
    base, base_stm = orbfast.propagate(y0, [0.0, DAY], *EARTH)
    states, stm = orbfast.propagate(y0, [0.0, extra, DAY], *EARTH)
    assert_bitwise_equal(states[[0, 2]], base)
    assert_bitwise_equal(stm[:, :, [0, 2]], base_stm)
    assert np.isfinite(states).all()


@pytest.mark.parametrize("name", CLASSES)
def test_the_epoch_is_the_initial_state_and_the_identity_exactly(name):
    y0 = CLASSES[name]
    states, stm = orbfast.propagate(y0, [0.0, -0.0, 60.0], *EARTH)
    assert_bitwise_equal(states[:2], np.array([y0, y0]))
    assert_bitwise_equal(stm[:, :, 0], np.eye(6))
    assert_bitwise_equal(stm[:, :, 1], np.eye(6))
    Y, PHI = orbfast.propagate_many(y0[None], [0.0], *EARTH, transition=True)
    assert_bitwise_equal(Y[0, 0], y0)
    assert_bitwise_equal(PHI[0, :, :, 0], np.eye(6))


def test_the_automatic_order_follows_tol():
    # None picks ceil(-ln(tol/Re)/2) + 1 terms, from 2 to 16.
    grid = np.linspace(-3000.0, 9000.0, 7)
    for tol, order in [(1e-3, 9), (1e-6, 13), (1e-9, 16), (1e-10, 16), (1e3, 2), (1e5, 2)]:
        auto = orbfast.propagate(LEO_500, grid, *EARTH, tol=tol)
        explicit = orbfast.propagate(LEO_500, grid, *EARTH, tol=tol, order=order)
        for a, b in zip(auto, explicit):
            assert_bitwise_equal(a, b)


def test_empty_grids_and_empty_catalogues():
    states, stm = orbfast.propagate(LEO_500, [], *EARTH)
    assert states.shape == (0, 6) and stm.shape == (6, 6, 0)
    assert states.dtype == stm.dtype == np.float64
    grid = np.array([-60.0, 0.0, 60.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # nothing failed, nothing to warn about
        Y, PHI, status = orbfast.propagate_many(
            np.empty((0, 6)), grid, *EARTH, transition=True, return_status=True
        )
        assert orbfast.propagate_many(np.empty((0, 6)), grid, *EARTH).shape == (0, 3, 6)
        assert (Y.shape, PHI.shape, status.shape) == ((0, 3, 6), (0, 6, 6, 3), (0,))
        Y, PHI, status, info = orbfast.propagate_many(
            [LEO_500, MOLNIYA], [], *EARTH, transition=True, return_status=True, return_info=True
        )
    assert (Y.shape, PHI.shape) == ((2, 0, 6), (2, 6, 6, 0))
    assert status.dtype == np.int8 and status.tolist() == [0, 0]
    assert info["steps"].tolist() == [0, 0] and info["error_estimate"].tolist() == [0.0, 0.0]


def test_the_bits_are_those_of_every_build_and_machine():
    # The engine's arithmetic is IEEE operations alone (no maths library, no fused
    # multiply-add): its results are the same bits on every machine, in the AVX2 build
    # and in the baseline one (the sanitizer stage runs this suite on a baseline build).
    # A change of these bits is a change of the engine: say so where it is made.
    states = np.vstack([named_states()[1], random_states(11, seed=8)])
    grid = np.linspace(-2 * DAY, 3 * DAY, 41)
    Y, PHI = orbfast.propagate_many(states, grid, *EARTH, transition=True)
    digest = hashlib.sha256(Y.tobytes() + PHI.tobytes()).hexdigest()
    assert digest == "33f7e6d4f66ab10b332e66bcb9d8ab34be9e5ab5507cc36337c26d00435bf914"


# --- a catalogue: each state's own bits, over any number of threads --------------------


@pytest.fixture(scope="module")
def catalogue():
    """Named, edge and random orbits, a grid of both signs with the epoch and a repeat in
    it, and what propagate gives each state alone."""
    states = np.vstack([named_states()[1], list(CLASSES.values()), random_states(6, seed=41)])
    grid = np.concatenate([np.linspace(-6 * 3600.0, 9 * 3600.0, 26), [0.0, 1800.0]])
    alone = [orbfast.propagate(y0, grid, *EARTH) for y0 in states]
    return states, grid, alone


@pytest.mark.parametrize("threads", [1, 2, 3, 64, None])
def test_a_catalogue_gives_each_state_the_bits_it_gets_alone(catalogue, threads):
    states, grid, alone = catalogue
    Y, PHI, status = orbfast.propagate_many(
        states, grid, *EARTH, transition=True, threads=threads, return_status=True
    )
    assert Y.shape == (len(states), len(grid), 6) and PHI.shape == (len(states), 6, 6, len(grid))
    assert status.tolist() == [0] * len(states)
    for k, (y, phi) in enumerate(alone):
        assert_bitwise_equal(Y[k], y)
        assert_bitwise_equal(PHI[k], phi)
    # Without the matrices the states are the same bits.
    assert_bitwise_equal(orbfast.propagate_many(states, grid, *EARTH, threads=threads), Y)


def worker_threads_started(call):
    """The most threads the process had beside its own while `call` ran, counted from
    /proc by a thread that runs beside the call (which gives up the interpreter lock).
    The call is repeated until the counting thread has looked in on it a few times."""

    def tasks():
        return len(os.listdir("/proc/self/task"))

    before, most, looks, running, done = tasks(), [0], [0], threading.Event(), threading.Event()

    def watch():
        while not done.is_set():
            count = tasks()
            if running.is_set():
                most[0], looks[0] = max(most[0], count), looks[0] + 1
            time.sleep(0.0005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        for _ in range(20):
            running.set()
            call()
            running.clear()
            if looks[0] >= 5:
                break
    finally:
        done.set()
        watcher.join()
    assert looks[0] >= 5, "the counting thread never ran beside the call"
    return most[0] - before - 1  # the watcher is not a worker


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs CPU affinity")
@pytest.mark.parametrize("pinned, threads", [("one", None), ("one", 2), ("all", None)])
def test_default_threads_are_the_cores_the_caller_may_run_on(pinned, threads):
    # A caller pinned to one core (taskset, a batch scheduler, a container's cpuset) gets
    # one worker by default, not one per core of the machine; asked for two, it gets two.
    allowed = sorted(os.sched_getaffinity(0))
    cores = allowed[:1] if pinned == "one" else allowed
    if pinned == "all" and len(allowed) < 2:
        pytest.skip("one core only: nothing to tell the default from")
    states = random_states(64, seed=5)
    grid = np.linspace(0.0, 3 * DAY, 50)
    os.sched_setaffinity(0, cores)  # this thread only; the workers it starts inherit it
    try:
        started = worker_threads_started(
            lambda: orbfast.propagate_many(states, grid, *EARTH, threads=threads, order=4)
        )
    finally:
        os.sched_setaffinity(0, allowed)
    expected = threads if threads is not None else len(cores)
    assert started == expected - 1  # the calling thread is one of them


# --- states that cannot be propagated -----------------------------------------------------

# name -> (state, its status, what propagate raises); the grid is [-60, 0, 60].
FAILURES = {
    "hyperbolic": (DEGENERATE_STATES["unbound"], 1, (ValueError, NOT_BOUND)),
    # Just past the speed of escape from its J2 field (which holds a little more than
    # the central body alone).
    "barely unbound": (
        [7000.0, 0.0, 0.0, 0.0, math.sqrt(2 * EARTH[2] / 7000.0) * 1.001, 0.0],
        1,
        (ValueError, NOT_BOUND),
    ),
    "NaN": ([math.nan] * 6, 1, (ValueError, NOT_BOUND)),
    "one NaN velocity": (
        np.where(np.arange(6) == 4, math.nan, LEO_500),
        1,
        (ValueError, NOT_BOUND),
    ),
    "infinite position": (
        np.where(np.arange(6) == 0, math.inf, LEO_500),
        1,
        (ValueError, NOT_BOUND),
    ),
    "zero radius": (DEGENERATE_STATES["zero_radius"], 1, (ValueError, NOT_BOUND)),
    # Falls straight into the centre: its series break down there.
    "radial fall": ([7000.0, 0.0, 0.0, -1.0, 0.0, 0.0], 3, (RuntimeError, NO_STEP.format("1e-06"))),
}
FAILURE_GRID = [-60.0, 0.0, 60.0, 3600.0]


@pytest.mark.parametrize("state, status, error", FAILURES.values(), ids=FAILURES)
def test_propagate_refuses_what_cannot_be_propagated(state, status, error):
    exc, message = error
    with pytest.raises(exc, match=re.escape(message)):
        orbfast.propagate(state, FAILURE_GRID, *EARTH)
    if status == 1:  # found without a step, even with no times to reach
        with pytest.raises(exc, match=re.escape(message)):
            orbfast.propagate(state, [], *EARTH)
        _, many = orbfast.propagate_many(
            np.array([state], dtype=float), [], *EARTH, return_status=True
        )
        assert many.tolist() == [1]


def failing_catalogue():
    """Good states with every failure between them: (states, expected status)."""
    good = named_states()[1]
    states, codes = [good[0]], [0]
    for k, (state, status, _) in enumerate(FAILURES.values()):
        states += [state, good[(k + 1) % len(good)]]
        codes += [status, 0]
    # The states the GEqOE conversions cannot take propagate like any other.
    states += [DEGENERATE_STATES["retrograde_equatorial"]]
    codes += [0]
    return np.array(states, dtype=float), codes


@pytest.mark.parametrize("threads", [1, 3])
def test_failed_states_get_nan_rows_and_leave_the_others_alone(threads):
    states, codes = failing_catalogue()
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # return_status=True: no warning
        Y, PHI, status, info = orbfast.propagate_many(
            states,
            FAILURE_GRID,
            *EARTH,
            transition=True,
            threads=threads,
            return_status=True,
            return_info=True,
        )
    assert status.dtype == np.int8 and status.tolist() == codes
    for k, y0 in enumerate(states):
        if codes[k]:
            assert np.isnan(Y[k]).all() and np.isnan(PHI[k]).all()
            assert np.isnan(info["error_estimate"][k])
        else:
            y, phi = orbfast.propagate(y0, FAILURE_GRID, *EARTH)
            assert_bitwise_equal(Y[k], y)
            assert_bitwise_equal(PHI[k], phi)


def test_without_return_status_failures_are_a_warning():
    states, codes = failing_catalogue()
    expected = orbfast.propagate_many(states, FAILURE_GRID, *EARTH, return_status=True)[0]
    failed = sum(c != 0 for c in codes)
    text = (
        f"{failed} of {len(codes)} states could not be propagated (the first is row 1); "
        "their rows are NaN. Pass return_status=True for the status of each state."
    )
    with pytest.warns(RuntimeWarning, match=re.escape(text)) as record:
        Y = orbfast.propagate_many(states, FAILURE_GRID, *EARTH)
    assert len(record) == 1 and record[0].filename == __file__  # the caller's line
    assert_bitwise_equal(Y, expected)
    # Turned into an error, the warning is raised from the call.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=re.escape(text)):
            orbfast.propagate_many(states, FAILURE_GRID, *EARTH, transition=True)


# A tol no double arithmetic resolves: far under the rounding of a position (the
# smallest double, and 1e-30 km, where the truncation estimate alone would still take
# ever shorter steps), and under it for an orbit of this size in metres.
TINY_TOLS = {
    "5e-324": (5e-324, EARTH),
    "1e-30": (1e-30, EARTH),
    "1e-9 m": (1e-9, (EARTH[0], RE * 1e3, EARTH[2] * 1e9)),
}


@pytest.mark.parametrize("tol, model", TINY_TOLS.values(), ids=TINY_TOLS)
def test_a_tol_below_what_doubles_resolve_is_no_step(tol, model):
    y0 = LEO_500 * (1e3 if model[1] > 1e6 else 1.0)
    with pytest.raises(RuntimeError, match=re.escape(NO_STEP.format(repr(tol)))):
        orbfast.propagate(y0, [0.0, 60.0], *model, tol=tol)
    Y, status, info = orbfast.propagate_many(
        np.array([y0, y0]), [60.0, 0.0], *model, tol=tol, return_status=True, return_info=True
    )
    assert status.tolist() == [3, 3] and np.isnan(Y).all()
    assert np.isnan(info["error_estimate"]).all()  # no error for a state not propagated
    # No time to reach, no step to take.
    assert orbfast.propagate(y0, [], *model, tol=tol)[0].shape == (0, 6)


@pytest.mark.parametrize(
    "t", [1e308, -3.2e10, 86400.0e3 * 365.25 * 100], ids=["1e308", "-1000 y", "1e5 y"]
)
def test_a_span_beyond_the_step_limit_is_refused_before_any_step(t):
    # Even steps of a quarter period would be more than a million: refused at once
    # (no step taken), whatever the order and tol.
    Y, status, info = orbfast.propagate_many(
        np.array([LEO_500, MOLNIYA]), [0.0, t], *EARTH, return_status=True, return_info=True
    )
    assert status.tolist() == [4, 4] and np.isnan(Y).all()
    assert info["steps"].tolist() == [0, 0]
    with pytest.raises(RuntimeError, match=re.escape(TOO_LONG)):
        orbfast.propagate(LEO_500, [t], *EARTH)


def test_a_span_that_takes_more_than_a_million_steps_stops_there():
    # Order 1 at 1 um steps a LEO in fractions of a second: a year is over a million.
    Y, status, info = orbfast.propagate_many(
        np.array([LEO_500]),
        [3.2e7],
        *EARTH,
        order=1,
        tol=1e-9,
        return_status=True,
        return_info=True,
    )
    assert status.tolist() == [4] and np.isnan(Y).all()
    assert info["steps"].tolist() == [1000000]


# --- stopping and progress ------------------------------------------------------------------

# A long call of each kind (and model), in a child process: 16 years of a LEO with its
# matrices, some 800,000 steps (seconds of work per state).
LONG_CALLS = {
    "propagate": "orbfast.propagate(STATES[0], [0.0, 5.0e8], *EARTH)",
    "propagate_many": (
        "orbfast.propagate_many(STATES, [0.0, 5.0e8], *EARTH, threads=2, transition=True)"
    ),
    "propagate_many zonal": (
        "orbfast.propagate_many(STATES, [0.0, 5.0e8], *orbfast.EARTH_ZONAL, threads=2, "
        "transition=True)"
    ),
}


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("handler", [False, True], ids=["KeyboardInterrupt", "handler's own"])
@pytest.mark.parametrize("function", LONG_CALLS)
def test_sigint_stops_a_long_call_within_a_fifth_of_a_second(function, handler):
    setup = "STATES = np.tile(named_states()[1], (4, 1))"
    raised, latency = interrupted(LONG_CALLS[function], setup, handler)
    assert raised == ("Stop" if handler else "KeyboardInterrupt")
    assert latency < 0.2


def test_an_interrupted_call_leaves_nothing_running():
    # The checkpoint's exception stops every worker: no thread is left behind, and the
    # next call works.
    states = random_states(32, seed=9)
    grid = np.linspace(0.0, 1.0e7, 3)

    class Stop(Exception):
        pass

    calls = []

    def stop(done, total):
        calls.append((done, total))
        raise Stop()

    before = threading.active_count(), len(os.listdir("/proc/self/task"))
    with pytest.raises(Stop):
        orbfast.propagate_many(states, grid, *EARTH, order=3, tol=1e-9, threads=3, progress=stop)
    assert len(calls) == 1
    assert (threading.active_count(), len(os.listdir("/proc/self/task"))) == before
    Y = orbfast.propagate_many(states[:2], [0.0, 600.0], *EARTH)
    assert np.isfinite(Y).all()


def test_progress_reports_the_fraction_done_on_the_calling_thread():
    states = random_states(16, seed=2)
    grid = np.linspace(-DAY, 5 * DAY, 13)
    seen = []
    caller = threading.get_ident()

    def report(done, total):
        seen.append((done, total, threading.get_ident()))

    expected = orbfast.propagate_many(states, grid, *EARTH, threads=2)
    Y = orbfast.propagate_many(states, grid, *EARTH, threads=2, progress=report)
    assert_bitwise_equal(Y, expected)  # reporting changes nothing
    done = [d for d, _, _ in seen]
    assert done == sorted(done) and done[-1] == 1.0
    assert all(total == 1.0 and thread == caller for _, total, thread in seen)
    # With return_info the estimate's propagation is the second half.
    seen.clear()
    orbfast.propagate(states[0], grid, *EARTH, progress=report, return_info=True)
    done = [d for d, _, _ in seen]
    assert 0.5 in done and done == sorted(done) and done[-1] == 1.0


def test_progress_true_draws_a_tqdm_bar(capsys):
    pytest.importorskip("tqdm")
    y, _ = orbfast.propagate(LEO_500, [0.0, DAY], *EARTH, progress=True)
    assert "100%" in capsys.readouterr().err
    assert_bitwise_equal(y, orbfast.propagate(LEO_500, [0.0, DAY], *EARTH)[0])


def test_return_info_gives_steps_and_an_estimate_for_each_state():
    grid = np.linspace(0.0, DAY, 25)
    states, stm, info = orbfast.propagate(LEO_500, grid, *EARTH, return_info=True)
    assert set(info) == {"steps", "error_estimate"}
    assert isinstance(info["steps"], int) and isinstance(info["error_estimate"], float)
    plain = orbfast.propagate(LEO_500, grid, *EARTH)
    assert_bitwise_equal(states, plain[0])
    assert_bitwise_equal(stm, plain[1])
    Y, many = orbfast.propagate_many(np.array([LEO_500, MOLNIYA]), grid, *EARTH, return_info=True)
    assert many["steps"][0] == info["steps"] and many["error_estimate"][0] == info["error_estimate"]
    assert many["error_estimate"].dtype == np.float64 and (many["error_estimate"] > 0).all()


# --- arguments -------------------------------------------------------------------------------

SHAPE = "must be a single state of shape (6,), got shape"
STATES_SHAPE = "Y0_cart must be states of shape (N, 6), got shape"
T_SHAPE = "t must be a 1-D array of time offsets, got shape"

# (function, changed arguments, exception, message); the rest are a valid call.
BAD_ARGUMENTS = {
    "y0_cart (5,)": ("one", dict(y0_cart=np.zeros(5)), ValueError, f"y0_cart {SHAPE} (5,)"),
    "y0_cart (1, 6)": ("one", dict(y0_cart=np.zeros((1, 6))), ValueError, f"{SHAPE} (1, 6)"),
    "y0_cart (6, 1)": ("one", dict(y0_cart=np.zeros((6, 1))), ValueError, f"{SHAPE} (6, 1)"),
    "y0_cart scalar": ("one", dict(y0_cart=7000.0), ValueError, f"{SHAPE} ()"),
    "y0_cart text": (
        "one",
        dict(y0_cart="state"),
        TypeError,
        "y0_cart must be an array-like of numbers, got str",
    ),
    "Y0_cart (5,)": ("many", dict(Y0_cart=np.zeros(5)), ValueError, f"{STATES_SHAPE} (5,)"),
    "Y0_cart (2, 5)": (
        "many",
        dict(Y0_cart=np.zeros((2, 5))),
        ValueError,
        f"{STATES_SHAPE} (2, 5)",
    ),
    "Y0_cart (1, 1, 6)": (
        "many",
        dict(Y0_cart=np.zeros((1, 1, 6))),
        ValueError,
        f"{STATES_SHAPE} (1, 1, 6)",
    ),
    "Y0_cart (0,)": ("many", dict(Y0_cart=[]), ValueError, f"{STATES_SHAPE} (0,)"),
    "Y0_cart object": (
        "many",
        dict(Y0_cart=object()),
        TypeError,
        "Y0_cart must be an array-like of numbers, got object",
    ),
    "t (2, 1)": ("both", dict(t=[[0.0], [60.0]]), ValueError, f"{T_SHAPE} (2, 1)"),
    "t scalar": ("many", dict(t=60.0), ValueError, f"{T_SHAPE} ()"),
    "t text": ("both", dict(t="soon"), TypeError, "t must be an array-like of numbers, got str"),
    "t NaN": ("both", dict(t=[0.0, math.nan]), ValueError, "t must be finite, got nan at index 1"),
    "t -inf": (
        "both",
        dict(t=[1.0, 2.0, -math.inf]),
        ValueError,
        "t must be finite, got -inf at index 2",
    ),
    "J2 text": (
        "both",
        dict(J2="J2"),
        TypeError,
        "J2 must be a real number or a sequence (J2, J3, ..., Jn) of zonal coefficients, n <= 8, "
        "got str",
    ),
    "Re None": ("both", dict(Re=None), TypeError, "Re must be a real number, got NoneType"),
    "mu complex": ("both", dict(mu=1j), TypeError, "mu must be a real number, got complex"),
    "J2 NaN": ("both", dict(J2=math.nan), ValueError, "J2 must be finite, got nan"),
    "J2 inf": ("both", dict(J2=math.inf), ValueError, "J2 must be finite, got inf"),
    "Re 0": ("both", dict(Re=0.0), ValueError, "Re must be a positive finite length, got 0.0"),
    "Re -1": ("both", dict(Re=-1), ValueError, "Re must be a positive finite length, got -1.0"),
    "Re inf": (
        "both",
        dict(Re=math.inf),
        ValueError,
        "Re must be a positive finite length, got inf",
    ),
    "mu 0": (
        "both",
        dict(mu=0.0),
        ValueError,
        "mu must be a positive finite gravitational parameter, got 0.0",
    ),
    "mu NaN": (
        "both",
        dict(mu=math.nan),
        ValueError,
        "mu must be a positive finite gravitational parameter, got nan",
    ),
    "order 0": ("both", dict(order=0), ValueError, "order must be between 1 and 16, got 0"),
    "order 17": ("both", dict(order=17), ValueError, "order must be between 1 and 16, got 17"),
    "order float": ("both", dict(order=10.0), TypeError, "order must be an integer, got float"),
    "order bool": ("both", dict(order=True), TypeError, "order must be an integer, got bool"),
    "tol 0": ("both", dict(tol=0), ValueError, "tol must be a positive finite length, got 0.0"),
    "tol -1": ("both", dict(tol=-1), ValueError, "tol must be a positive finite length, got -1.0"),
    "tol NaN": (
        "both",
        dict(tol=math.nan),
        ValueError,
        "tol must be a positive finite length, got nan",
    ),
    "tol inf": (
        "both",
        dict(tol=math.inf),
        ValueError,
        "tol must be a positive finite length, got inf",
    ),
    "tol text": ("both", dict(tol="1e-6"), TypeError, "tol must be a real number, got str"),
    "progress 3": (
        "both",
        dict(progress=3),
        TypeError,
        "progress must be None, True or a callable taking (done, total), got int",
    ),
    "threads 0": ("many", dict(threads=0), ValueError, "threads must be between 1 and 4096, got 0"),
    "threads -1": (
        "many",
        dict(threads=-1),
        ValueError,
        "threads must be between 1 and 4096, got -1",
    ),
    "threads 2**70": (
        "many",
        dict(threads=2**70),
        ValueError,
        "between 1 and 4096, got 1180591620717411303424",
    ),
    "threads 1.5": (
        "many",
        dict(threads=1.5),
        TypeError,
        "threads must be an integer or None, got float",
    ),
    "threads True": (
        "many",
        dict(threads=True),
        TypeError,
        "threads must be an integer or None, got bool",
    ),
}


ARGUMENT_CASES = [
    pytest.param(func, change, exc, message, id=f"{func}: {name}")
    for name, (which, change, exc, message) in BAD_ARGUMENTS.items()
    for func in ("propagate", "propagate_many")
    if which in ("both", "one" if func == "propagate" else "many")
]


@pytest.mark.parametrize("func, change, exc, message", ARGUMENT_CASES)
def test_bad_arguments_name_themselves(func, change, exc, message):
    if func == "propagate":
        args = dict(y0_cart=LEO_500, t=[60.0], J2=EARTH[0], Re=EARTH[1], mu=EARTH[2])
    else:
        args = dict(Y0_cart=[LEO_500], t=[60.0], J2=EARTH[0], Re=EARTH[1], mu=EARTH[2])
    args.update(change)
    with pytest.raises(exc, match=re.escape(message)):
        getattr(orbfast, func)(**args)


def test_accepted_argument_forms():
    # Lists, integers, NumPy scalars, other dtypes and strided or Fortran-ordered views
    # are the same numbers, so the same bits; the defaults are the automatic order and
    # tol 1e-6.
    grid = np.arange(-3000, 4000, 500, dtype=np.int32)[::2]
    expected = orbfast.propagate(LEO_500, grid.astype(float), *EARTH, order=None, tol=1e-6)
    got = orbfast.propagate(list(LEO_500), grid, np.float64(EARTH[0]), *EARTH[1:])
    for a, b in zip(got, expected):
        assert_bitwise_equal(a, b)
    states = np.asfortranarray(np.array([LEO_500, MOLNIYA]))
    Y, PHI = orbfast.propagate_many(
        states,
        grid,
        *EARTH,
        order=np.int8(10),
        tol=np.float32(2**-20),
        transition=1,
        threads=np.uint8(2),
        progress=False,
    )
    one = orbfast.propagate(MOLNIYA, grid, *EARTH, tol=2**-20, order=10)
    assert_bitwise_equal(Y[1], one[0])
    assert_bitwise_equal(PHI[1], one[1])
