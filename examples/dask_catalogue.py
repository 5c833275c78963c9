"""A catalogue job scaled out with Dask: convert many states with their Jacobians,
propagate many initial states to a grid with transition matrices, and propagate a part
of the catalogue over a longer span of either sign with orbfast.propagate_many.

Run on this machine (two worker processes):
    python examples/dask_catalogue.py
    python examples/dask_catalogue.py --states 1000000 --workers 2 --verify
Run on a cluster: start `dask scheduler`, and `dask worker tcp://HOST:8786 --nworkers N
--nthreads 1` on machines where this package is installed, then add the one option
    python examples/dask_catalogue.py --scheduler tcp://HOST:8786

orbfast's functions keep the interpreter lock for the whole call, so threads in one
process would take turns: the work is spread over worker processes with one thread each.
propagate_many lets go of the lock and runs worker threads of its own (threads=None: one
per core); on the cluster each task runs it on one thread (threads=1), the worker
processes being the parallelism.

Bit-for-bit reproducibility. rv2geqoe and get_pEqpY compute every row on its own, so the
catalogue is cut into row chunks and the results are identical to one call on the whole
array. The functions that solve the Kepler equation (geqoe2rv, get_pYpEq and the
propagation) sweep the whole batch of one call together, so the last bits of one row can
depend on the other rows of that call: they are never split. Each propagation (one
initial state to the whole grid) is one call, and a task runs several such calls.
propagate_many propagates each state alone (its steps, its Kepler solves), so its rows
are the same bits for any split of the catalogue and any number of threads: its chunks
are cut like the conversion's. With --verify the script repeats the job in this process
(propagate_many in one call over all its states, on every core) and checks every bit.
"""

import argparse
import contextlib
import math
import time

import numpy as np

import orbfast

J2, RE, MU = 1.08262668e-3, 6378.137, 398600.4418  # Earth, km and s


def make_catalogue(n, seed=7):
    """n bound Earth orbits from LEO to GEO as Cartesian states (n, 6), km and km/s."""
    rng = np.random.default_rng(seed)
    e = rng.uniform(0.0, 0.3, n)
    a = np.maximum(rng.uniform(6700.0, 42500.0, n), (RE + 250.0) / (1.0 - e))
    i, raan, argp, nu = (rng.uniform(0.0, math.pi, n), *rng.uniform(0.0, 2 * math.pi, (3, n)))
    p = a * (1.0 - e * e)
    r = p / (1.0 + e * np.cos(nu))
    vs = np.sqrt(MU / p)
    # Perifocal position and velocity, rotated by RAAN, inclination and argument of perigee.
    pf = np.stack([r * np.cos(nu), r * np.sin(nu), vs * -np.sin(nu), vs * (e + np.cos(nu))])
    cO, sO, ci, si, cw, sw = (
        np.cos(raan),
        np.sin(raan),
        np.cos(i),
        np.sin(i),
        np.cos(argp),
        np.sin(argp),
    )
    R = np.array(
        [
            [cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci],
            [sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci],
            [sw * si, cw * si],
        ]
    )  # first two columns, (3, 2, n)
    pos = np.einsum("ijn,jn->ni", R, pf[:2])
    vel = np.einsum("ijn,jn->ni", R, pf[2:])
    return np.ascontiguousarray(np.hstack([pos, vel]))


# --- Tasks: plain functions of NumPy arrays, run on the workers. -------------------------


def convert_chunk(states):
    """GEqOE (rows, 6) and d(GEqOE)/d(Cartesian) (rows, 6, 6) of a chunk of rows."""
    eq = np.column_stack(orbfast.rv2geqoe(states, J2, RE, MU))
    return eq, orbfast.get_pEqpY(states, J2, RE, MU)


def propagate_group(initial_states, grid):
    """States (k, M, 6) and Cartesian transition matrices (k, 6, 6, M) of k initial
    states, each propagated to the whole grid in one call."""
    k, m = len(initial_states), len(grid)
    states, stms = np.empty((k, m, 6)), np.empty((k, 6, 6, m))
    for n, y0 in enumerate(initial_states):
        handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, J2, RE, MU)
        states[n], stms[n] = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
    return states, stms


def propagate_span_chunk(initial_states, grid, transition, threads=1):
    """States (k, M, 6), transition matrices (k, 6, 6, M) (empty without `transition`)
    and status (k,) of k initial states over the grid, by one propagate_many call."""
    out = orbfast.propagate_many(
        initial_states,
        grid,
        J2,
        RE,
        MU,
        transition=transition,
        threads=threads,
        return_status=True,
    )
    states, status = out[0], out[-1]
    stms = out[1] if transition else np.empty((len(initial_states), 6, 6, 0))
    return states, stms, status


# --- The job. ----------------------------------------------------------------------------


def run_on_cluster(client, catalogue, initial_states, grid, chunk, per_task, spans):
    """(GEqOE, Jacobians, states, transition matrices, span states, span transition
    matrices, span status), and the seconds of each phase. `spans` is (the initial
    states, the grid, states per task, whether with matrices) of the span job."""
    start = time.perf_counter()
    chunks = client.scatter([catalogue[s : s + chunk] for s in range(0, len(catalogue), chunk)])
    converted = client.gather(client.map(convert_chunk, chunks))
    eq = np.concatenate([c[0] for c in converted])
    jac = np.concatenate([c[1] for c in converted])
    middle = time.perf_counter()
    groups = client.scatter(
        [initial_states[s : s + per_task] for s in range(0, len(initial_states), per_task)]
    )
    [grid_future] = client.scatter([grid], broadcast=True)
    propagated = client.gather(client.map(propagate_group, groups, grid=grid_future))
    states = np.concatenate([p[0] for p in propagated])
    stms = np.concatenate([p[1] for p in propagated])
    spans_start = time.perf_counter()
    span_states, span_grid, span_chunk, transition = spans
    span_chunks = client.scatter(
        [span_states[s : s + span_chunk] for s in range(0, len(span_states), span_chunk)]
    )
    [span_grid_future] = client.scatter([span_grid], broadcast=True)
    spanned = client.gather(
        client.map(propagate_span_chunk, span_chunks, grid=span_grid_future, transition=transition)
    )
    span_results = tuple(np.concatenate([p[k] for p in spanned]) for k in range(3))
    end = time.perf_counter()
    return (eq, jac, states, stms, *span_results), (
        middle - start,
        spans_start - middle,
        end - spans_start,
    )


def run_in_process(catalogue, initial_states, grid, spans):
    start = time.perf_counter()
    eq, jac = convert_chunk(catalogue)  # one call on the whole catalogue
    middle = time.perf_counter()
    states, stms = propagate_group(initial_states, grid)
    spans_start = time.perf_counter()
    span_states, span_grid, _, transition = spans
    # One call over every state, on every core of this machine.
    span_results = propagate_span_chunk(span_states, span_grid, transition, threads=None)
    end = time.perf_counter()
    return (eq, jac, states, stms, *span_results), (
        middle - start,
        spans_start - middle,
        end - spans_start,
    )


def report(where, seconds):
    print(
        f"{where:<16} conversion {seconds[0]:6.2f} s, propagation {seconds[1]:6.2f} s, "
        f"spans {seconds[2]:6.2f} s"
    )


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], formatter_class=argparse.ArgumentDefaultsHelpFormatter
    )
    parser.add_argument(
        "--scheduler",
        help="address of a running Dask scheduler, e.g. "
        "tcp://HOST:8786; without it a LocalCluster is started",
    )
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--states", type=int, default=100_000, help="catalogue size")
    parser.add_argument("--chunk", type=int, default=25_000, help="rows per conversion task")
    parser.add_argument(
        "--propagations",
        type=int,
        default=2_000,
        help="initial states propagated (the first rows of the catalogue)",
    )
    parser.add_argument("--per-task", type=int, default=250, help="propagations per task")
    parser.add_argument(
        "--grid",
        type=float,
        nargs=3,
        default=(0.0, 600.0, 61),
        metavar=("START", "STOP", "COUNT"),
        help="offsets, s (np.linspace)",
    )
    parser.add_argument(
        "--spans",
        type=int,
        default=1_000,
        help="initial states propagated over the span grid (the first rows of the catalogue)",
    )
    parser.add_argument(
        "--span-chunk", type=int, default=100, help="states per propagate_many task"
    )
    parser.add_argument(
        "--span-grid",
        type=float,
        nargs=3,
        default=(-43_200.0, 86_400.0, 37),
        metavar=("START", "STOP", "COUNT"),
        help="times from each state's epoch for propagate_many, s (np.linspace)",
    )
    parser.add_argument(
        "--span-transition",
        action="store_true",
        help="propagate_many also gives the transition matrices",
    )
    parser.add_argument(
        "--verify", action="store_true", help="repeat the job in this process and compare every bit"
    )
    parser.add_argument("--out", help="save the results to this .npz file")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    catalogue = make_catalogue(args.states)
    initial_states = catalogue[: args.propagations]
    grid = np.linspace(args.grid[0], args.grid[1], int(args.grid[2]))
    span_grid = np.linspace(args.span_grid[0], args.span_grid[1], int(args.span_grid[2]))
    spans = (catalogue[: args.spans], span_grid, args.span_chunk, args.span_transition)

    with contextlib.ExitStack() as stack:
        if args.scheduler:
            client = stack.enter_context(Client(args.scheduler))
        else:
            cluster = stack.enter_context(
                LocalCluster(n_workers=args.workers, processes=True, threads_per_worker=1)
            )
            client = stack.enter_context(Client(cluster))
        print(f"Dask: {client}")
        results, seconds = run_on_cluster(
            client, catalogue, initial_states, grid, args.chunk, args.per_task, spans
        )

    eq, jac, states, stms, span_states, span_stms, span_status = results
    print(
        f"{len(catalogue)} states converted with Jacobians: GEqOE {eq.shape}, "
        f"d(GEqOE)/d(Cartesian) {jac.shape}"
    )
    print(
        f"{len(initial_states)} propagations to {len(grid)} offsets: states {states.shape}, "
        f"transition matrices {stms.shape}"
    )
    # Without --span-transition the span job asks for no matrices: say so rather than show
    # the empty placeholder array's shape.
    span_matrices = (
        f"transition matrices {span_stms.shape}"
        if args.span_transition
        else "no transition matrices (--span-transition adds them)"
    )
    print(
        f"{len(span_states)} states by propagate_many to {len(span_grid)} times from "
        f"{span_grid[0]:g} s to {span_grid[-1]:g} s: states {span_states.shape}, "
        f"{span_matrices}, {np.count_nonzero(span_status)} failed"
    )
    report("on the cluster:", seconds)
    print(
        "\nThe times include moving every input and result between this process and the "
        "workers. A state\ncosts under a microsecond to convert, less than moving its "
        "Jacobian, so on one small machine the\ncluster is slower than one process; the "
        "pattern pays with more cores than one machine has, and\nwhen the workers read and "
        "store their own data. --verify repeats the job here and compares bits."
    )

    status = 0
    if args.verify:
        local, seconds = run_in_process(catalogue, initial_states, grid, spans)
        report("in this process:", seconds)
        names = (
            "GEqOE",
            "Jacobians",
            "propagated states",
            "transition matrices",
            "span states",
            "span matrices",
            "span status",
        )
        for name, a, b in zip(names, results, local):
            if name == "span matrices" and not args.span_transition:
                print(f"  {name:<20} not asked for (--span-transition)")
                continue
            equal = same_bits(a, b)
            status |= not equal
            print(f"  {name:<20} {'identical to the last bit' if equal else 'DIFFERENT'}")
    if args.out:
        np.savez(
            args.out,
            catalogue=catalogue,
            grid=grid,
            initial_states=initial_states,
            eq=eq,
            jac=jac,
            states=states,
            stms=stms,
            span_grid=span_grid,
            span_states=span_states,
            span_stms=span_stms,
            span_status=span_status,
        )
        print(f"results: {args.out}")
    return status


if __name__ == "__main__":
    raise SystemExit(main())
