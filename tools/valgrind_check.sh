#!/usr/bin/env bash
# Valgrind memcheck over the main paths of both modules (tools/valgrind_driver.py):
# every function on its successful and error paths, coefficient handles prepared,
# evaluated and dropped, TaylorPropagators built, evaluated, refused, pickled and dropped.
#
#   bash tools/valgrind_check.sh [build-dir]        (default: build-valgrind)
#
# Builds both modules unstripped, without sanitizers, into build-dir, then fails on
#  - any memory error Memcheck reports outside the interpreter's own known false
#    positives (tools/valgrind-python.supp), and
#  - any block definitely or indirectly lost that was allocated with orbfast or
#    derivfast on the stack (what CPython and NumPy keep until exit is theirs), and
#  - any coefficient record still there at exit, lost or not: the driver keeps none, and
#    a leaked TaylorPropagator is never lost (pybind11's table of live instances still
#    points at it).
# A second run leaks one coefficient handle and one propagator and reads an unwritten
# array on purpose, and all three must be reported: the checks do see a lost record of
# either kind and a half-written result.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-valgrind}"
python="${PYTHON:-python}"
command -v "$python" >/dev/null || python=python3
# The interpreter binary itself: valgrind does not follow wrapper scripts (pyenv shims).
interpreter="$("$python" -c 'import sys; print(sys.executable)')"

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" \
  -DPython_EXECUTABLE="$interpreter" >/dev/null
cmake --build "$build" --parallel 2
build="$(cd "$build" && pwd)"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

memcheck() {  # memcheck NAME DRIVER-ARGS...
  local name="$1"
  shift
  # Python objects on the C heap, where Memcheck can see them, and a fixed hash seed so
  # that nothing in the run depends on random bytes.
  PYTHONMALLOC=malloc PYTHONHASHSEED=0 PYTHONPATH="$build:$PWD/tests:$PWD/examples" \
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=definite,indirect --num-callers=60 \
    --suppressions=tools/valgrind-python.supp --xml=yes --xml-file="$out/$name.xml" \
    "$interpreter" tools/valgrind_driver.py "$@"
}

verdict() {  # verdict NAME: print the findings; exit status 1 when there are any
  "$python" - "$out/$1.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

ours = ("orbfast", "derivfast")
# What allocates the records behind handles and propagators.
record_makers = ("prepare_taylor_coefficients(", "make_taylor_propagator(")
findings = []
for error in ET.parse(sys.argv[1]).getroot().iter("error"):
    kind = error.findtext("kind")
    frames = [(f.findtext("fn") or "?", f.findtext("obj") or "?")
              for f in error.find("stack").iter("frame")]
    text = error.findtext("xwhat/text") or error.findtext("what")
    if kind in ("Leak_DefinitelyLost", "Leak_IndirectlyLost"):
        if not any(any(o in obj for o in ours) for _, obj in frames):
            continue
    elif kind.startswith("Leak_"):
        if not any(any(m in fn for m in record_makers) for fn, _ in frames):
            continue
    findings.append(f"{kind}: {text}\n    " + "\n    ".join(
        f"{fn}  ({obj.rsplit('/', 1)[-1]})" for fn, obj in frames[:14]))
print("\n".join(findings) if findings else "no findings")
sys.exit(1 if findings else 0)
PY
}

memcheck clean 3
echo "== memcheck, main paths:"
verdict clean

memcheck control 1 --leak-a-handle --leak-a-propagator --read-unwritten
echo "== memcheck, a handle and a propagator leaked and an unwritten array read on purpose" \
  "(must be reported):"
control="$(verdict control || true)"
echo "$control"
# Each leak is told apart by the function that allocated its record.
for fault in "^Leak_.*lost" "prepare_taylor_coefficients(" "make_taylor_propagator(" "^Uninit"; do
  if ! grep -q "$fault" <<<"$control"; then
    echo "valgrind_check: a deliberate fault was not reported (nothing matches '$fault')" >&2
    exit 1
  fi
done
echo "valgrind_check: clean; all three deliberate faults were caught"
