"""The Dask catalogue example on two local worker processes gives, bit for bit, what the
same job gives in one process with one call per function and per propagation, and one
propagate_many call for the whole of its span job."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from support import EARTH, assert_bitwise_equal

import orbfast

pytest.importorskip("dask.distributed")

SCRIPT = Path(__file__).resolve().parents[1] / "examples" / "dask_catalogue.py"


def test_two_worker_processes_reproduce_the_single_process_job(tmp_path):
    out = tmp_path / "results.npz"
    # Uneven chunks and groups, so that no chunk boundary lines up with anything.
    done = subprocess.run(
        [
            sys.executable,
            str(SCRIPT),
            "--workers",
            "2",
            "--states",
            "1000",
            "--chunk",
            "300",
            "--propagations",
            "7",
            "--per-task",
            "3",
            "--grid",
            "-120",
            "900",
            "18",
            # Chunks of 10 of 37 states, over times of both signs.
            "--spans",
            "37",
            "--span-chunk",
            "10",
            "--span-grid",
            "-7200",
            "10800",
            "13",
            "--span-transition",
            "--out",
            str(out),
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    assert "processes=2 threads=2" in done.stdout

    r = np.load(out)
    catalogue, grid = r["catalogue"], r["grid"]
    assert catalogue.shape == (1000, 6) and np.isfinite(catalogue).all()
    assert_bitwise_equal(r["eq"], np.column_stack(orbfast.rv2geqoe(catalogue, *EARTH)))
    assert_bitwise_equal(r["jac"], orbfast.get_pEqpY(catalogue, *EARTH))
    assert r["states"].shape == (7, 18, 6) and r["stms"].shape == (7, 6, 6, 18)
    for k, y0 in enumerate(catalogue[:7]):
        handle, peq_py_0 = orbfast.prepare_cart_coefficients_cpp(y0, *EARTH)
        states, stm = orbfast.evaluate_cart_taylor_cpp(handle, peq_py_0, grid)
        assert_bitwise_equal(r["states"][k], states)
        assert_bitwise_equal(r["stms"][k], stm)
    # Each state alone on one thread per task, against all of them in one call on every
    # core of this machine.
    span_grid = r["span_grid"]
    assert span_grid.shape == (13,) and span_grid[0] == -7200.0
    Y, PHI, status = orbfast.propagate_many(
        catalogue[:37], span_grid, *EARTH, transition=True, return_status=True
    )
    assert status.tolist() == [0] * 37
    assert_bitwise_equal(r["span_states"], Y)
    assert_bitwise_equal(r["span_stms"], PHI)
    assert r["span_status"].dtype == np.int8 and r["span_status"].tolist() == [0] * 37
