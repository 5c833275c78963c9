#!/usr/bin/env bash
# Build the documentation site from docs/ into build-docs/ and run every example on its
# pages. Fails on any Sphinx warning (warnings are errors), on an example that raises or
# prints something other than what its page shows, and on an example script whose output
# a page includes and that fails. Needs the package installed with its docs extra:
#
#     pip install ".[docs]"
#     bash tools/build_docs.sh            # then open build-docs/html/index.html
#
# PYTHON picks the interpreter (default: python). Installs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
python="${PYTHON:-python}"
out="build-docs"
# A clean build: pages left from an earlier one would keep their old navigation.
rm -rf "$out"

# The examples first: sphinx-build's doctest builder runs every doctest block of every
# page and fails the build when one fails.
"$python" -m sphinx -b doctest -W --keep-going -q -d "$out/doctrees" docs "$out/doctest"
# Then the site itself, with warnings as errors.
"$python" -m sphinx -b html -W --keep-going -q -d "$out/doctrees" docs "$out/html"
echo "documentation built: $out/html/index.html (examples run: $out/doctest/output.txt)"
