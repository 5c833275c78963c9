"""What the benchmark times: one case per function, its inputs at each size, the NumPy
baseline and do-nothing twins it is compared with, and its floor.

A case's floor is a sum of rows of floor_counts.txt (the per-state maths-library calls
and divisions each kernel makes), timed by the floor program; the same rows write the
floor's description in the report.
"""

import os

import numpy as np
from states import EARTH, kepler_to_cartesian, offsets, orbit_states

J2, RE, MU = EARTH
HERE = os.path.dirname(os.path.abspath(__file__))

# Count columns of floor_counts.txt, as the report names them.
CALLS = ("sincos", "pow", "atan2", "sqrt", "fmod", "div")

# Floors of the floor program that are not call counts.
OTHER_FLOORS = {
    "write42": "writing 42 doubles to new memory",
    "mat6_pair": "two 6x6 products",
}

# A floor part repeated once per Kepler sweep of the case's inputs.
PER_SWEEP = "per sweep"


def read_floor_counts():
    """{floor name: {call: count}} from the counts table."""
    counts = {}
    with open(os.path.join(HERE, "floor_counts.txt")) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, *numbers = line.split()
            counts[name] = dict(zip(CALLS, map(int, numbers)))
    return counts


FLOOR_COUNTS = read_floor_counts()


def describe_floor(name):
    if name in OTHER_FLOORS:
        return OTHER_FLOORS[name]
    return ", ".join(f"{n} {call}" for call, n in FLOOR_COUNTS[name].items() if n)


class Subjects:
    """The modules under test, their NumPy baseline and the overhead module."""

    def __init__(self, orbfast, derivfast, baseline, overhead):
        self.orbfast = orbfast
        self.derivfast = derivfast
        self.baseline = baseline
        self.overhead = overhead


class Inputs:
    """Deterministic inputs by size, made once per case and size."""

    def __init__(self, subjects):
        self.subjects = subjects
        self.cache = {}

    def clear(self):
        self.cache.clear()

    def cart(self, n):
        if ("cart", n) not in self.cache:
            self.cache[("cart", n)] = orbit_states(n)
        return self.cache[("cart", n)]

    def eq(self, n):
        if ("eq", n) not in self.cache:
            elements = self.subjects.orbfast.rv2geqoe(self.cart(n), J2, RE, MU)
            self.cache[("eq", n)] = np.column_stack(elements)
        return self.cache[("eq", n)]

    def kepler(self, eq):
        """The Kepler solve's inputs for GEqOE rows: reduced L, p1, p2."""
        return (self.subjects.baseline.reduce_longitude(eq[:, 5]), eq[:, 3], eq[:, 4])

    def sweep_count(self, kep):
        """Sweeps the Kepler solver needs for this batch (found through max_iter)."""
        for sweeps in range(1, 1001):
            try:
                self.subjects.orbfast.solve_kep_gen(*kep, max_iter=sweeps)
                return sweeps
            except RuntimeError:
                pass
        raise RuntimeError("no convergence")


def leo_cart():
    """The LEO state whose coefficients every propagation benchmark evaluates."""
    return kepler_to_cartesian(6878.0, 0.0012, np.radians(51.6), 0.4, 1.1, 2.3)[0]


def series(n, length, seed):
    rng = np.random.default_rng(seed)
    a = rng.uniform(-1.0, 1.0, (n, length))
    a[:, 0] = rng.uniform(1.0, 2.0, n)
    return a


class Case:
    """One function: how to build its inputs at size n, call it and its baseline, its
    overhead twin, the parts of its floor and whether ours is one call per state."""

    def __init__(self, name, sizes, setup, floor=(), per_call_loop=False, twin=None):
        self.name = name
        self.sizes = sizes
        self.setup = setup  # n -> dict(ours=(f, args), base=(f, args), kep=..., ...)
        self.floor = floor  # floor names, or (name, PER_SWEEP) for a Kepler sweep
        self.per_call_loop = per_call_loop  # ours is one call per state (derivfast)
        self.twin = twin or name  # its do-nothing twin in the overhead module

    def floor_names(self):
        return [part[0] if isinstance(part, tuple) else part for part in self.floor]

    def floor_of(self, inp, floors, inputs):
        """(ns per state or None, description) from the measured floors; a Kepler part
        counts the sweeps the case's own inputs need (found once, kept in inp)."""
        if not self.floor:
            return None, "no maths-library call or division"
        total, text = 0.0, []
        for part in self.floor:
            name, times = part, 1
            if isinstance(part, tuple):
                if "sweeps" not in inp:
                    inp["sweeps"] = inputs.sweep_count(inp["kep"])
                name, times = part[0], inp["sweeps"]
            total += times * floors[name]
            prefix = f"{times} x " if isinstance(part, tuple) else ""
            text.append(f"{prefix}{name} ({describe_floor(name)})")
        if len(text) == 1 and not isinstance(self.floor[0], tuple):
            return total, describe_floor(self.floor[0])
        return total, " + ".join(text)

    def overhead(self, subjects, inp):
        """The do-nothing twin and the twin that only makes the results, on ours' args."""
        args = inp["ours"][1]
        twin = getattr(subjects.overhead, self.twin)
        results_twin = getattr(subjects.overhead, self.twin + "_results")
        return ((twin, args), (results_twin, args))


KEPLER = ("kepler_sweep", PER_SWEEP)


def make_cases(sizes, subjects, inputs):
    orbfast, baseline = subjects.orbfast, subjects.baseline
    model = (J2, RE, MU)

    def kepler_setup(n):
        eq = inputs.eq(n)
        kep = tuple(np.ascontiguousarray(x) for x in inputs.kepler(eq))
        return dict(ours=(orbfast.solve_kep_gen, kep), base=(baseline.solve_kep_gen, kep), kep=kep)

    def batch_setup(name, states, kepler=False):
        """ours and the baseline of `name` on the states of size n (N = 1: one (6,) state);
        with `kepler`, the Kepler inputs of those states too."""

        def setup(n):
            batch = states(n)
            y = batch[0] if n == 1 else batch
            inp = dict(
                ours=(getattr(orbfast, name), (y, *model)),
                base=(getattr(baseline, name), (y, *model)),
            )
            if kepler:
                inp["kep"] = inputs.kepler(batch)
            return inp

        return setup

    def leo_eq():
        return np.array([c[0] for c in orbfast.rv2geqoe(leo_cart(), *model)])

    def prepare_setup(n):
        eq0 = leo_eq()
        return dict(
            ours=(orbfast.prepare_taylor_coefficients_cpp, (eq0, *model)),
            base=(baseline.prepare_taylor_coefficients, (eq0, *model)),
            kep=inputs.kepler(eq0[None, :]),
        )

    def prepare_cart_setup(n):
        y0 = leo_cart()
        return dict(
            ours=(orbfast.prepare_cart_coefficients_cpp, (y0, *model)),
            base=(baseline.prepare_cart_coefficients, (y0, *model)),
            kep=inputs.kepler(leo_eq()[None, :]),
        )

    def taylor_setup(n):
        eq0 = leo_eq()
        handle = orbfast.prepare_taylor_coefficients_cpp(eq0, *model)
        record = baseline.prepare_taylor_coefficients(eq0, *model)
        dt = offsets(n)
        return dict(
            ours=(orbfast.evaluate_taylor_cpp, (handle, dt)),
            base=(baseline.evaluate_taylor, (record, dt)),
        )

    def cart_taylor_setup(n):
        y0 = leo_cart()
        handle, P0 = orbfast.prepare_cart_coefficients_cpp(y0, *model)
        record, P0_base = baseline.prepare_cart_coefficients(y0, *model)
        dt = offsets(n)
        eq = orbfast.evaluate_taylor_cpp(handle, dt)[0]
        return dict(
            ours=(orbfast.evaluate_cart_taylor_cpp, (handle, P0, dt)),
            base=(baseline.evaluate_cart_taylor, (record, P0_base, dt)),
            kep=inputs.kepler(eq),
            eq=eq,
        )

    def cartesian_case(name):
        """A function of Cartesian batches; its floor is its own counts row."""
        return Case(name, sizes, batch_setup(name, inputs.cart), [name])

    def geqoe_case(name):
        """A function of GEqOE batches: longitude reduction, Kepler solve, closed form."""
        floor = ["reduce_longitude", KEPLER, name + "_closed_form"]
        return Case(name, sizes, batch_setup(name, inputs.eq, kepler=True), floor)

    preparation = [KEPLER, "first_order_closed_form"]
    cases = [
        Case("solve_kep_gen", sizes, kepler_setup, [KEPLER]),
        cartesian_case("rv2geqoe"),
        geqoe_case("geqoe2rv"),
        cartesian_case("get_pEqpY"),
        geqoe_case("get_pYpEq"),
        Case("prepare_taylor_coefficients_cpp", [1], prepare_setup, preparation),
        Case(
            "prepare_cart_coefficients_cpp",
            [1],
            prepare_cart_setup,
            ["rv2geqoe", "get_pEqpY", *preparation],
        ),
        Case("evaluate_taylor_cpp", sizes, taylor_setup, ["write42"]),
        Case(
            "evaluate_cart_taylor_cpp",
            sizes,
            cart_taylor_setup,
            [
                "reduce_longitude",
                KEPLER,
                "geqoe2rv_closed_form",
                "get_pYpEq_closed_form",
                "mat6_pair",
            ],
        ),
    ]

    def derivative_setup(name, length, partial, do_one=False):
        ours_fn = getattr(subjects.derivfast, name)
        base_fn = getattr(baseline, name)

        def setup(n):
            a = series(n, length, 11)
            args = (a, series(n, length, 12)) if partial else (a,)
            rows = [list(x) for x in args]  # derivfast takes one series per call
            if n == 1:
                ours = (ours_fn, (*(r[0] for r in rows), do_one))
            else:
                ours = (lambda: [ours_fn(*one) for one in zip(*rows)], ())
            return dict(ours=ours, base=(base_fn, (*args, do_one)))

        return setup

    # (function, series length, takes partials, floor of the series, of the last order)
    derivatives = [
        ("derivatives_of_inverse", 5, False, ["inverse_series5"], ["inverse_order4"]),
        (
            "derivatives_of_inverse_wrt_param",
            5,
            True,
            ["inverse_partial_series5"],
            ["inverse_partial_order4"],
        ),
        ("derivatives_of_product", 6, False, [], []),
        ("derivatives_of_product_wrt_param", 6, True, [], []),
    ]
    for name, length, partial, floor_series, floor_one in derivatives:
        setup = derivative_setup(name, length, partial)
        cases.append(Case(name, sizes, setup, floor_series, per_call_loop=True))
        setup_one = derivative_setup(name, length, partial, do_one=True)
        cases.append(
            Case(name + " (do_one)", [1], setup_one, floor_one, per_call_loop=True, twin=name)
        )
    return cases


def result_arrays(out):
    """The array results of a call, in order (handles and records skipped)."""
    if isinstance(out, (tuple, list)):
        return [a for x in out for a in result_arrays(x)]
    if isinstance(out, (np.ndarray, float)):
        return [np.asarray(out, dtype=np.float64)]
    return []


def check_baseline(cases, inputs):
    """The baseline must compute what the modules compute: same results to rounding on
    the N = 100 inputs (one series for derivfast). Returns a sentence for the report."""
    worst = 0.0
    for case in cases:
        n = 1 if case.per_call_loop else min(100, max(case.sizes))
        inp = case.setup(n)
        (ours_fn, ours_args), (base_fn, base_args) = inp["ours"], inp["base"]
        ours, base = result_arrays(ours_fn(*ours_args)), result_arrays(base_fn(*base_args))
        if not ours:
            continue
        if len(ours) != len(base):
            raise SystemExit(f"baseline of {case.name} returns {len(base)} arrays, not {len(ours)}")
        for a, b in zip(ours, base):
            b = np.asarray(b).reshape(a.shape)
            scale = np.max(np.abs(a)) if a.size else 1.0
            err = float(np.max(np.abs(a - b)) / scale) if a.size else 0.0
            if not np.isfinite(err) or err > 1e-9:
                raise SystemExit(f"baseline of {case.name} disagrees with the module: {err:g}")
            worst = max(worst, err)
    inputs.clear()
    if worst == 0.0:
        return (
            "Checked before timing: on the N = 100 inputs every baseline result equals "
            "the module's."
        )
    return (
        f"Checked before timing: on the N = 100 inputs every baseline result agrees "
        f"with the module's to {worst:.0e} of the result's largest magnitude."
    )


# --- the propagator of any order -----------------------------------------------------

# Orders timed for the propagator's cost against its order, and the number of offsets
# of its evaluations (within 600 s, where every order is still inside its horizon).
PREPARE_ORDERS = (1, 2, 4, 8, 12, 16)
EVALUATE_ORDERS = (1, 2, 4, 8, 12, 16)
CARTESIAN_ORDERS = (1, 2, 4, 8, 12, 16)
ORDERS_M = 10**4
ORDERS_SPAN = 600.0
# The smallest call whose Cartesian evaluation (orders 2 and up) sums the propagator's
# Cartesian polynomial, built on the first such call; smaller calls convert each offset.
POLYNOMIAL_BATCH = 512
# A call below it, for the conversion's cost per offset.
SMALL_M = 256


class OrderGroup:
    """Calls timed together, round by round: `impls` {label: (fn, args)}, each divided by
    `per` (1, or the number of offsets) and compared with the call labelled `reference`.
    `converted` {label: share of the offsets given the conversion} where it matters."""

    def __init__(self, name, what, reference, impls, per, converted=None):
        self.name = name
        self.what = what
        self.reference = reference
        self.impls = impls
        self.per = per
        self.converted = converted or {}


def order_label(k):
    return f"order {k}"


# Labels of the members of the polynomial's build group, per order.
FIRST_CALL = "first call"
PREPARATION = "preparation"
WARM_CALL = "warm call"


def build_label(order, part):
    """The label of one member of the build group: `order` is k or its label."""
    label = order if isinstance(order, str) else order_label(order)
    return f"{label}: {part}"


def converted_share(prop, dt):
    """Share of the offsets of prop.evaluate_cartesian(dt) that the call converts one by
    one rather than sums from the Cartesian polynomial: those past its window, whose
    states and matrices are, bit for bit, those of the same offsets in calls too small for
    the polynomial (which the polynomial's own results, differing in their last bits,
    almost never are)."""
    states, stm = prop.evaluate_cartesian(dt)
    step = SMALL_M
    same = np.zeros(len(dt), dtype=bool)
    for i in range(0, len(dt), step):
        s, m = prop.evaluate_cartesian(dt[i : i + step])
        same[i : i + step] = np.all(s == states[i : i + step], axis=1) & np.all(
            m == stm[:, :, i : i + step], axis=(0, 1)
        )
    return float(same.mean())


def propagator_groups(orbfast, previous=None):
    """The propagator's preparation and evaluations by order, each group with the
    first-order function it replaces (and that function of an earlier build, `previous`:
    (label, module), when given), and the one-time cost of the Cartesian polynomial."""
    model = (J2, RE, MU)
    y0 = leo_cart()
    dt = offsets(ORDERS_M, span=ORDERS_SPAN)
    dt_small = offsets(SMALL_M, span=ORDERS_SPAN)
    dt_first = offsets(POLYNOMIAL_BATCH, span=ORDERS_SPAN)
    TP = orbfast.TaylorPropagator
    props = {k: TP.from_cartesian(y0, *model, order=k) for k in PREPARE_ORDERS}
    # Warm: the large Cartesian evaluations time the polynomial's sums, not its building.
    converted = {order_label(k): converted_share(props[k], dt) for k in CARTESIAN_ORDERS}

    prepare = {
        "prepare_cart_coefficients_cpp": (orbfast.prepare_cart_coefficients_cpp, (y0, *model))
    }
    prepare.update({order_label(k): (TP.from_cartesian, (y0, *model, k)) for k in PREPARE_ORDERS})

    handle, P0 = orbfast.prepare_cart_coefficients_cpp(y0, *model)
    evaluate = {"evaluate_taylor_cpp": (orbfast.evaluate_taylor_cpp, (handle, dt))}
    cartesian = {"evaluate_cart_taylor_cpp": (orbfast.evaluate_cart_taylor_cpp, (handle, P0, dt))}
    small = {"evaluate_cart_taylor_cpp": (orbfast.evaluate_cart_taylor_cpp, (handle, P0, dt_small))}
    if previous:
        label, module = previous
        old_handle, old_P0 = module.prepare_cart_coefficients_cpp(y0, *model)
        evaluate[f"evaluate_taylor_cpp at {label}"] = (
            module.evaluate_taylor_cpp,
            (old_handle, dt),
        )
        cartesian[f"evaluate_cart_taylor_cpp at {label}"] = (
            module.evaluate_cart_taylor_cpp,
            (old_handle, old_P0, dt),
        )
        small[f"evaluate_cart_taylor_cpp at {label}"] = (
            module.evaluate_cart_taylor_cpp,
            (old_handle, old_P0, dt_small),
        )
    evaluate.update({order_label(k): (props[k].evaluate, (dt,)) for k in EVALUATE_ORDERS})
    cartesian.update(
        {order_label(k): (props[k].evaluate_cartesian, (dt,)) for k in CARTESIAN_ORDERS}
    )
    small.update(
        {order_label(k): (props[k].evaluate_cartesian, (dt_small,)) for k in CARTESIAN_ORDERS}
    )

    # The polynomial's one-time cost: a fresh propagator's first call at the threshold,
    # less its preparation and less the same call once the polynomial exists.
    def first_call(k):
        return TP.from_cartesian(y0, *model, k).evaluate_cartesian(dt_first)

    build = {}
    for k in CARTESIAN_ORDERS:
        if k == 1:
            continue  # order 1 always converts: it never builds the polynomial
        build[build_label(k, FIRST_CALL)] = (first_call, (k,))
        build[build_label(k, PREPARATION)] = (TP.from_cartesian, (y0, *model, k))
        build[build_label(k, WARM_CALL)] = (props[k].evaluate_cartesian, (dt_first,))

    where = f"offsets in 0-{ORDERS_SPAN:.0f} s"
    return [
        OrderGroup(
            "prepare",
            "`TaylorPropagator.from_cartesian` (one LEO state)",
            "prepare_cart_coefficients_cpp",
            prepare,
            1,
        ),
        OrderGroup(
            "evaluate",
            f"`evaluate()`, GEqOE states and transition matrices, M = {ORDERS_M} {where}",
            "evaluate_taylor_cpp",
            evaluate,
            ORDERS_M,
        ),
        OrderGroup(
            "evaluate_cartesian",
            f"`evaluate_cartesian()`, Cartesian states and transition matrices, "
            f"M = {ORDERS_M} {where}, the Cartesian polynomial already built",
            "evaluate_cart_taylor_cpp",
            cartesian,
            ORDERS_M,
            converted,
        ),
        OrderGroup(
            "evaluate_cartesian_small",
            f"`evaluate_cartesian()` at M = {SMALL_M} {where}, below the "
            f"{POLYNOMIAL_BATCH} offsets of the polynomial: every offset converted",
            "evaluate_cart_taylor_cpp",
            small,
            SMALL_M,
        ),
        OrderGroup(
            "polynomial_build",
            f"The Cartesian polynomial's one-time cost: a new propagator's first "
            f"`evaluate_cartesian()` of M = {POLYNOMIAL_BATCH} {where}",
            build_label(2, PREPARATION),
            build,
            1,
        ),
    ]
