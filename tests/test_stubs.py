"""The typed stub packages: current with the installed modules, installed beside them,
found by mypy, and true to what the modules accept and return."""

import importlib
import runpy
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
USAGE = Path(__file__).with_name("typecheck_every_call.py")
TYPED_EXAMPLE = ROOT / "examples" / "typed_catalogue.py"
MODULES = ("orbfast", "derivfast")


def committed_stub(module):
    return ROOT / "stubs" / f"{module}-stubs" / "__init__.pyi"


def mypy(cwd, *files):
    pytest.importorskip("mypy")
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--warn-unused-ignores",
            "--cache-dir",
            str(cwd / ".mypy_cache"),
            *files,
        ],
        cwd=cwd,
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_committed_stubs_are_what_the_installed_modules_generate():
    pytest.importorskip("pybind11_stubgen")
    done = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "generate_stubs.py"), "--check"],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("module", MODULES)
def test_install_puts_the_committed_stubs_beside_the_module(module):
    if "site-packages" not in importlib.import_module(module).__file__:
        pytest.skip("the module is imported from a build tree, not from an installation")
    installed = Path(importlib.import_module(module).__file__).parent / f"{module}-stubs"
    assert [p.name for p in installed.iterdir()] == ["__init__.pyi"]
    assert (installed / "__init__.pyi").read_text() == committed_stub(module).read_text()


def test_mypy_checks_every_call_against_the_installed_stubs(tmp_path):
    # A copy outside the source tree: mypy must find the stubs in site-packages. The typed
    # example script goes with it: the docs show it as a script that passes.
    shutil.copy(USAGE, tmp_path)
    shutil.copy(TYPED_EXAMPLE, tmp_path)
    mypy(tmp_path, USAGE.name, TYPED_EXAMPLE.name)


def test_stubs_themselves_pass_strict_mypy(tmp_path):
    # Errors inside installed stubs are silenced when they are only imported.
    for module in MODULES:
        shutil.copy(committed_stub(module), tmp_path / f"{module}.pyi")
    mypy(tmp_path, *(f"{module}.pyi" for module in MODULES))


def test_every_type_checked_call_runs_and_returns_what_the_stubs_say():
    runpy.run_path(str(USAGE), run_name="__main__")
