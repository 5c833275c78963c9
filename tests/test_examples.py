"""Each example script runs to the end at tiny sizes on a fresh install and writes what it
promises. (The full-size runs that make the README's figures and tables are not tests.)"""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def run(script, *args, cwd):
    done = subprocess.run(
        [sys.executable, str(EXAMPLES / script), *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_quick_start_example(tmp_path):
    out = run("propagate_leo.py", cwd=tmp_path)
    assert "transition matrices (6, 6, 11)" in out


@pytest.mark.parametrize(
    "script, args, figure, expected",
    [
        (
            "accuracy.py",
            ["--points", "12", "--horizon", "900"]
            + ["--scan-altitudes", "2", "--scan-inclinations", "2", "--scan-starts", "2"],
            "accuracy.png",
            "LEO scan",
        ),
        (
            "covariance.py",
            ["--samples", "300"],
            "covariance.png",
            "samples inside the linear 99 % position ellipsoid",
        ),
        (
            "taylor_orders.py",
            ["--points", "20", "--starts", "2", "--horizon", "900"],
            "taylor_orders.png",
            "First offset where the position error exceeds each level",
        ),
    ],
)
def test_plotting_examples_write_their_figure(tmp_path, script, args, figure, expected):
    pytest.importorskip("matplotlib")
    pytest.importorskip("scipy")
    out = run(script, *args, "--outdir", str(tmp_path / "figs"), cwd=tmp_path)
    assert expected in out
    assert (tmp_path / "figs" / figure).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_benchmark_prints_its_table(tmp_path):
    pytest.importorskip("scipy")
    out = run(
        "benchmark_integrators.py",
        "--budget",
        "0",
        "--horizon",
        "60",
        "--offsets",
        "61",
        cwd=tmp_path,
    )
    assert "| orbfast, first-order staged Taylor |" in out
    assert "| orbfast TaylorPropagator, order 8 |" in out
    assert "| SciPy DOP853, rtol 1e-12 |" in out


def test_span_example_prints_its_findings_and_writes_both_figures(tmp_path):
    pytest.importorskip("matplotlib")
    pytest.importorskip("scipy")
    figs = tmp_path / "figs"
    out = run(
        "propagate_span.py",
        *("--days", "0.02", "--molniya-days", "0.05", "--sizes", "1,3", "--repeats", "1"),
        *("--out", str(figs)),
        cwd=tmp_path,
    )
    assert "tol 1e-06 km (1 mm per step): largest position error" in out
    assert "threads=2 gives the same bits as threads=1 for all 3 states: True" in out
    assert [p.name for p in tmp_path.iterdir()] == ["figs"]
    assert sorted(p.name for p in figs.iterdir()) == ["span_accuracy.png", "span_throughput.png"]
    for figure in figs.iterdir():
        assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
