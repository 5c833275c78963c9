"""Sphinx configuration of the kelvane documentation (build: bash tools/build_docs.sh)."""

import doctest
import importlib.metadata
import sys
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "docs" / "_ext"))

PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]

project = "kelvane"
author = "the kelvane developers"
# The installed distribution's version: the docs build runs against the installed modules.
release = version = importlib.metadata.version("kelvane")
copyright = "the kelvane developers"

extensions = ["myst_parser", "sphinx.ext.doctest", "kelvane_api"]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_ext"]

# Values the pages quote from the project's own files, so that they cannot go stale.
myst_enable_extensions = ["substitution"]
myst_heading_anchors = 3
myst_substitutions = {
    "requires_python": PYPROJECT.get("requires-python", "(see pyproject.toml)"),
    "dependencies": ", ".join(PYPROJECT.get("dependencies", [])),
}

html_theme = "furo"
html_title = f"kelvane {release}"
html_static_path: list[str] = []

# Every example on the pages is run by `sphinx-build -b doctest`; its output is compared
# with what the page shows, with whitespace normalised and `...` matching anything.
doctest_default_flags = (
    doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE | doctest.DONT_ACCEPT_TRUE_FOR_1
)
doctest_test_doctest_blocks = "default"
