"""Each example script runs to the end at tiny sizes on a fresh install and writes what it
promises, where it is told to and nowhere else. (The full-size runs that make the
documentation's figures and tables are not tests.)"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from _j2_support import DEFAULT_OUTPUT

ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"


def tree_files():
    """Every file of the source tree outside build folders and caches, with its mtime."""
    out = {}
    for path in ROOT.rglob("*"):
        parts = path.relative_to(ROOT).parts
        if path.is_file() and not any(
            p.startswith(("build", ".git", ".pytest_cache", ".hypothesis", ".mypy_cache"))
            or p == "__pycache__"
            for p in parts
        ):
            out[path] = path.stat().st_mtime_ns
    return out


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


def test_typed_example_names_every_status(tmp_path):
    out = run("typed_catalogue.py", cwd=tmp_path)
    assert "state 0: PROPAGATED" in out and "state 4: NOT_BOUND" in out
    assert "along-track sigma after 6 h" in out
    assert list(tmp_path.iterdir()) == []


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
            "covariance_rtn.py",
            ["--hours", "3", "--step", "600"],
            "covariance_rtn.png",
            "the largest semi-axis is the along-track sigma",
        ),
        (
            "taylor_orders.py",
            ["--points", "20", "--starts", "2", "--horizon", "900"],
            "taylor_orders.png",
            "First offset where the position error exceeds each level",
        ),
    ],
)
def test_plotting_examples_write_their_figure_only_into_the_given_folder(
    tmp_path, script, args, figure, expected
):
    pytest.importorskip("matplotlib")
    pytest.importorskip("scipy")
    before = tree_files()
    out = run(script, *args, "--out", str(tmp_path / "figs"), cwd=tmp_path)
    assert expected in out
    assert [p.name for p in tmp_path.iterdir()] == ["figs"]
    assert [p.name for p in (tmp_path / "figs").iterdir()] == [figure]
    assert (tmp_path / "figs" / figure).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # Neither the tracked figures in docs/figures nor anything else in the tree changed.
    assert tree_files() == before


def test_the_default_output_folder_is_ignored_by_git():
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    done = subprocess.run(
        ["git", "check-ignore", "-q", str(DEFAULT_OUTPUT / "accuracy.png")], cwd=ROOT
    )
    assert done.returncode == 0, f"{DEFAULT_OUTPUT} is not ignored by git"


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


def test_span_example_prints_its_tables_and_writes_both_figures(tmp_path):
    pytest.importorskip("matplotlib")
    pytest.importorskip("scipy")
    figs = tmp_path / "figs"
    out = run(
        "propagate_span.py",
        *("--spans", "0.01,0.02", "--orbits", "leo,e0.9999", "--sizes", "1,3", "--repeats", "1"),
        *("--out", str(figs)),
        cwd=tmp_path,
    )
    assert "| orbit | 0.01 days: error | estimate | steps | 0.02 days: error |" in out
    assert "| LEO 500 km, e 0.001, i 51.6° |" in out
    # 1e-9 km is below what doubles resolve for a = 70 million km.
    assert "| e 0.9999, perigee 1.1 Re |" in out and "no step meets tol (below 16 ε a" in out
    assert "threads=2 gives the same bits as threads=1 for all 3 states: True" in out
    assert [p.name for p in tmp_path.iterdir()] == ["figs"]
    assert sorted(p.name for p in figs.iterdir()) == ["span_accuracy.png", "span_throughput.png"]
    for figure in figs.iterdir():
        assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_zonal_example_holds_its_bounds_against_the_tight_integration(tmp_path):
    pytest.importorskip("matplotlib")
    pytest.importorskip("scipy")
    before = tree_files()
    figs = tmp_path / "figs"
    out = run(
        "zonal_harmonics.py",
        *("--quick", "--reference", "scipy", "--out", str(figs)),
        cwd=tmp_path,
    )
    assert "| SSO 700 km, i 98.19° |" in out and "Under J2..J6:" in out
    worst = re.search(r"error / \(tol x steps\) over every cell: \S+ to (\S+)\.", out)
    assert float(worst.group(1)) <= 1.0, out
    # Transition matrices of both models, both orbits.
    stm = re.findall(r"^\| J2(?:\.\.J6)? \| .+ \| (\S+) \|$", out, re.MULTILINE)
    assert len(stm) == 4 and max(map(float, stm)) < 1e-6, out
    assert [p.name for p in tmp_path.iterdir()] == ["figs"]
    assert [p.name for p in figs.iterdir()] == ["zonal_harmonics.png"]
    assert (figs / "zonal_harmonics.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert tree_files() == before
