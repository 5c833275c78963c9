"""The zonal model (orbfast/engine/zonal_model.hpp) and its generated recurrences, checked
ahead of the engine by the C++ program kelvane_zonal_checks
(orbfast/engine/tests/zonal_checks.cpp): the potential against the textbook formula, the
acceleration against the potential's gradient, J2 alone against the J2 model, the
symmetry about the axis, and the generated value and tangent passes against plain
series, a fine integration and differences.

The program is built by a tree configured with -DKELVANE_BUILD_ENGINE_CHECKS=ON; the
tests use the one KELVANE_ZONAL_CHECKS names, else the newest one in a build directory
of this tree (build*/, build/<wheel tag>/), and are skipped when there is none.
"""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]


def _program():
    named = os.environ.get("KELVANE_ZONAL_CHECKS")
    if named:
        return pathlib.Path(named)
    # Build directories of their own (build-dev/) and pip's (build/<wheel tag>/), not deeper:
    # build/ccache holds every object of every build.
    found = [
        p
        for pattern in ("build*/kelvane_zonal_checks", "build/*/kelvane_zonal_checks")
        for p in ROOT.glob(pattern)
        if p.is_file()
    ]
    return max(found, key=lambda p: p.stat().st_mtime) if found else None


PROGRAM = _program()


def _checks():
    if PROGRAM is None:
        return []
    listed = subprocess.run([PROGRAM, "list"], capture_output=True, text=True, check=True)
    return listed.stdout.split()


@pytest.mark.skipif(PROGRAM is None, reason="no build with KELVANE_BUILD_ENGINE_CHECKS=ON")
@pytest.mark.parametrize("check", _checks() or ["none"])
def test_zonal_model(check):
    run = subprocess.run([PROGRAM, check], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "FAIL" not in run.stdout
