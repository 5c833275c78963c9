"""Bit-identity check of every module function on a fixed, varied set of inputs.

    python bench/bitcheck.py save /tmp/outputs_before.npz     # with the old build
    python bench/bitcheck.py compare /tmp/outputs_before.npz  # with the new build

`save` evaluates every function of orbfast and derivfast on deterministic inputs
(20000 Cartesian states including degenerate rows, the GEqOE states they convert to,
GEqOE edge rows one by one, several batch splittings, several offset grids, near-parabolic
batches, derivative series of every length) and TaylorPropagator's evaluations of a spread
of states and orders, and stores every result array and every error message.
`compare` recomputes them and reports each result whose bits differ (-0.0 is distinct
from +0.0, infinities and finite values must match to the last bit, and a NaN must
stay a NaN). Exit status 1 when anything differs. With --raised-ok, results that were
an error in the saved file and are arrays now are listed but do not count as differences
(for a change that mends calls which used to fail).
Results of TaylorPropagator.from_cartesian on retrograde states are keyed "tpr..."
rather than "tp...", so that a change to them alone shows as such.

Which NaN comes out of an operation whose operands are both NaN is left open by IEEE
754 and depends on how the compiler ordered the operands of a commutative operation,
so the sign and payload of a NaN are not results of the formulas. `compare` checks them
too and lists the results where only they changed, without failing.

The modules are imported from PYTHONPATH (for example a build directory) or the
installed package.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from states import EARTH, EDGE_CART, EDGE_EQ, offsets, orbit_states  # noqa: E402

import derivfast  # noqa: E402
import orbfast  # noqa: E402


def _call(fn, *args, **kw):
    """Result of fn as a list of arrays, or the error as a one-element string array."""
    try:
        out = fn(*args, **kw)
    except Exception as exc:  # noqa: BLE001 - the error itself is part of the result
        return [np.array(f"{type(exc).__name__}: {exc}")]
    if isinstance(out, tuple):
        return [np.asarray(x) if not _is_capsule(x) else np.array("<capsule>") for x in out]
    if _is_capsule(out):
        return [np.array("<capsule>")]
    return [np.asarray(out, dtype=np.float64)]


def _is_capsule(x):
    return type(x).__name__ == "PyCapsule"


def collect():
    res = {}

    def put(key, fn, *args, **kw):
        for k, arr in enumerate(_call(fn, *args, **kw)):
            res[f"{key}/{k}"] = arr

    cart = np.concatenate([orbit_states(19988, e_max=0.9), EDGE_CART])
    assert cart.shape == (20000, 6)
    put("rv2geqoe", orbfast.rv2geqoe, cart, *EARTH)
    put("get_pEqpY", orbfast.get_pEqpY, cart, *EARTH)
    put("rv2geqoe_1", orbfast.rv2geqoe, cart[5], *EARTH)
    put("get_pEqpY_1", orbfast.get_pEqpY, cart[5], *EARTH)
    # Other units: metres and seconds.
    put("rv2geqoe_m", orbfast.rv2geqoe, cart[:2000] * 1e3, EARTH[0], EARTH[1] * 1e3, EARTH[2] * 1e9)
    put(
        "get_pEqpY_m",
        orbfast.get_pEqpY,
        cart[:2000] * 1e3,
        EARTH[0],
        EARTH[1] * 1e3,
        EARTH[2] * 1e9,
    )

    eq = np.column_stack(orbfast.rv2geqoe(cart[:19988], *EARTH))
    # The Kepler sweep count is shared by a batch, so results depend on how it is split.
    put("geqoe2rv", orbfast.geqoe2rv, eq, *EARTH)
    put("get_pYpEq", orbfast.get_pYpEq, eq, *EARTH)
    for lo in range(0, 19988, 997):
        put(f"geqoe2rv_chunk{lo}", orbfast.geqoe2rv, eq[lo : lo + 997], *EARTH)
        put(f"get_pYpEq_chunk{lo}", orbfast.get_pYpEq, eq[lo : lo + 997], *EARTH)
    for i in range(0, 19988, 97):
        put(f"geqoe2rv_single{i}", orbfast.geqoe2rv, eq[i], *EARTH)
        put(f"get_pYpEq_single{i}", orbfast.get_pYpEq, eq[i], *EARTH)
    for i, row in enumerate(EDGE_EQ):
        put(f"geqoe2rv_edge{i}", orbfast.geqoe2rv, row, *EARTH)
        put(f"get_pYpEq_edge{i}", orbfast.get_pYpEq, row, *EARTH)
        put(f"rv2geqoe_edge{i}", orbfast.rv2geqoe, row, *EARTH)
    put("geqoe2rv_empty", orbfast.geqoe2rv, np.empty((0, 6)), *EARTH)
    put("get_pYpEq_empty", orbfast.get_pYpEq, np.empty((0, 6)), *EARTH)

    # Kepler solver on its own.
    lam = np.mod(eq[:, 5], 2 * np.pi)
    put("kep", orbfast.solve_kep_gen, lam, eq[:, 3], eq[:, 4])
    put("kep_loose", orbfast.solve_kep_gen, lam, eq[:, 3], eq[:, 4], tol=1e-8, max_iter=50)
    rng = np.random.default_rng(99)
    g = rng.uniform(0.0, 0.95, 5000)
    ang = rng.uniform(0.0, 2 * np.pi, 5000)
    Lw = rng.uniform(-50.0, 50.0, 5000)
    put("kep_wide", orbfast.solve_kep_gen, Lw, g * np.cos(ang), g * np.sin(ang))
    put("kep_fail", orbfast.solve_kep_gen, Lw, g * np.cos(ang), g * np.sin(ang), max_iter=2)
    put(
        "kep_edge",
        orbfast.solve_kep_gen,
        [0.0, -0.0, np.nan, 1.0],
        [0.0, 0.5, 0.1, 1.0],
        [0.0, 0.5, 0.1, 0.0],
    )

    # Staged propagation: a spread of initial states against several offset grids.
    grids = {
        "zero": np.array([0.0]),
        "empty": np.empty(0),
        "sym": np.linspace(-86400.0, 86400.0, 1001),
        "rand": offsets(10000),
        "odd": np.array([1e-300, -0.0, 1e12, np.nan, np.inf]),
    }
    picks = list(range(0, 19988, 499))
    for i in picks:
        h = orbfast.prepare_taylor_coefficients_cpp(eq[i], *EARTH)
        hc, P = orbfast.prepare_cart_coefficients_cpp(cart[i], *EARTH)
        res[f"prep_cart{i}/P"] = P
        for name, dt in grids.items():
            if name in ("rand", "sym") and i % 4:
                continue  # the long grids on every fourth state keep the file small
            put(f"taylor{i}_{name}", orbfast.evaluate_taylor_cpp, h, dt)
            put(f"cart{i}_{name}", orbfast.evaluate_cart_taylor_cpp, hc, P, dt)
            put(f"cartI{i}_{name}", orbfast.evaluate_cart_taylor_cpp, h, np.eye(6), dt)
    for j, row in enumerate(EDGE_EQ):
        put(f"prep_edge{j}", orbfast.prepare_taylor_coefficients_cpp, row, *EARTH)
        try:
            h = orbfast.prepare_taylor_coefficients_cpp(row, *EARTH)
        except RuntimeError:
            continue
        put(f"taylor_edge{j}", orbfast.evaluate_taylor_cpp, h, grids["sym"][::50])
        put(f"cart_edge{j}", orbfast.evaluate_cart_taylor_cpp, h, np.eye(6), grids["sym"][::50])
    for j, row in enumerate(EDGE_CART):
        put(f"prepc_edge{j}", orbfast.prepare_cart_coefficients_cpp, row, *EARTH)

    # Near-parabolic elements, where the Kepler iteration can stall at the rounding floor:
    # batches of them (some of which fail as a whole) and single rows.
    rng = np.random.default_rng(31)
    for e in (0.99, 0.999, 0.9999):
        ang = rng.uniform(0.0, 2 * np.pi, 2001)
        rows = np.column_stack(
            [
                np.full(2001, 1e-3),
                rng.uniform(-0.5, 0.5, 2001),
                rng.uniform(-0.5, 0.5, 2001),
                e * np.cos(ang),
                e * np.sin(ang),
                np.linspace(0.0, 2 * np.pi, 2001),
            ]
        )
        for lo in range(0, 2001, 100):
            put(f"parab{e}_geqoe2rv{lo}", orbfast.geqoe2rv, rows[lo : lo + 100], *EARTH)
            put(f"parab{e}_get_pYpEq{lo}", orbfast.get_pYpEq, rows[lo : lo + 100], *EARTH)
        put(f"parab{e}_kep", orbfast.solve_kep_gen, rows[:, 5], rows[:, 3], rows[:, 4])
        for i in range(0, 2001, 37):
            put(f"parab{e}_kep{i}", orbfast.solve_kep_gen, rows[i, 5:], rows[i, 3:4], rows[i, 4:5])
            put(
                f"parab{e}_taylor{i}",
                lambda row: orbfast.evaluate_taylor_cpp(
                    orbfast.prepare_taylor_coefficients_cpp(row, *EARTH), grids["sym"][::50]
                ),
                rows[i],
            )

    # TaylorPropagator: GEqOE and Cartesian states of several orders, small grids (each
    # offset converted), a large one (the Cartesian polynomial at orders 2 and up), and
    # grids reaching past the horizon.
    far = np.array([0.0, 60.0, -300.0, 4560.0, 3e4, 1e6, 1e7, np.nan, np.inf])
    tp_grids = {
        "small": np.linspace(-900.0, 1200.0, 57),
        "large": np.linspace(-1500.0, 1500.0, 600),
        "far": far,
        "mixed": np.concatenate([np.linspace(-600.0, 600.0, 40), far]),
    }
    for i in range(0, 19988, 1499):
        for k, order in enumerate((1, 2, 5, 8, 16)):
            if (i // 1499 + k) % 2:
                continue
            hz = np.cross(cart[i, :3], cart[i, 3:])[2]
            tags = [("tp", orbfast.TaylorPropagator(eq[i], *EARTH, order=order))]
            tags.append(
                (
                    "tp" if hz >= 0 else "tpr",
                    orbfast.TaylorPropagator.from_cartesian(cart[i], *EARTH, order=order),
                )
            )
            for kind, (tag, prop) in zip(("eq", "cart"), tags):
                key = f"{tag}_{kind}{i}_o{order}"
                res[f"{key}/coefficients"] = prop.coefficients
                for name, dt in tp_grids.items():
                    put(f"{key}_{name}_evaluate", prop.evaluate, dt)
                    put(f"{key}_{name}_cart", prop.evaluate_cartesian, dt)
                    put(f"{key}_{name}_error", prop.error_estimate, dt)

    # derivfast: every length (including the refused ones) in both modes.
    rng = np.random.default_rng(5)
    for n in range(0, 8):
        for s in range(300):
            a = rng.normal(size=n)
            d = rng.normal(size=n)
            if n and s % 50 == 0:
                a[0] = 0.0 if s == 0 else 1e-200
            for do_one in (False, True):
                put(f"inv{n}_{s}_{do_one}", derivfast.derivatives_of_inverse, a, do_one=do_one)
                put(
                    f"invp{n}_{s}_{do_one}",
                    derivfast.derivatives_of_inverse_wrt_param,
                    a,
                    d,
                    do_one=do_one,
                )
                put(f"prod{n}_{s}_{do_one}", derivfast.derivatives_of_product, a, do_one=do_one)
                put(
                    f"prodp{n}_{s}_{do_one}",
                    derivfast.derivatives_of_product_wrt_param,
                    a,
                    d,
                    do_one=do_one,
                )
    return res


def same_bits(a, b):
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind == "f":
        return np.array_equal(a.view(np.int64), b.view(np.int64))
    return np.array_equal(a, b)


def same_values(a, b):
    """Bits equal wherever the reference is not NaN, and NaN wherever it is."""
    if a.dtype != b.dtype or a.shape != b.shape or a.dtype.kind != "f":
        return same_bits(a, b)
    nan = np.isnan(a)
    return np.array_equal(nan, np.isnan(b)) and np.array_equal(
        a.view(np.int64)[~nan], b.view(np.int64)[~nan]
    )


def main(argv):
    raised_ok = "--raised-ok" in argv
    argv = [a for a in argv if a != "--raised-ok"]
    if len(argv) != 3 or argv[1] not in ("save", "compare"):
        print(__doc__)
        return 2
    res = collect()
    if argv[1] == "save":
        np.savez_compressed(argv[2], **res)
        n_val = sum(a.size for a in res.values())
        print(f"saved {len(res)} results ({n_val} values) to {argv[2]}")
        return 0
    ref = dict(np.load(argv[2]))
    bad = sorted(set(ref) ^ set(res))
    common = sorted(set(ref) & set(res))
    changed = [k for k in common if not same_values(ref[k], res[k])]
    # A call that raised is one string result "<key>/0"; a mended call returns arrays.
    raised = {k.rsplit("/", 1)[0] for k in ref if ref[k].dtype.kind == "U"}
    mended = [k for k in bad + changed if k.rsplit("/", 1)[0] in raised]
    if mended:
        calls = sorted({k.rsplit("/", 1)[0] for k in mended})
        print(f"{len(calls)} calls that raised before return results now, e.g. {calls[:5]}")
    if raised_ok:
        bad = [k for k in bad if k not in mended]
        changed = [k for k in changed if k not in mended]
    bad += changed
    nan_only = [k for k in common if same_values(ref[k], res[k]) and not same_bits(ref[k], res[k])]
    n_val = sum(a.size for a in res.values())
    if nan_only:
        n_nan = sum(int((ref[k].view(np.int64) != res[k].view(np.int64)).sum()) for k in nan_only)
        print(
            f"NaN sign or payload changed in {n_nan} values of {len(nan_only)} results: "
            f"{nan_only[:10]}"
        )
    if bad:
        print(f"{len(bad)} of {len(ref)} results differ, e.g. {bad[:10]}")
        return 1
    strict = "" if nan_only else ", NaN payloads included"
    print(f"all {len(res)} results ({n_val} values) identical to the bit{strict}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
