#!/usr/bin/env bash
# Build orbfast and derivfast with AddressSanitizer and UndefinedBehaviorSanitizer into a
# separate directory and run the whole test suite against those builds.
#
#   bash tools/run_sanitized.sh [build-dir]        (default: build-sanitize)
#
# Needs: the Python that runs the tests (with numpy, pytest, hypothesis, scipy), pybind11
# importable by it, CMake >= 3.18 and a GCC or Clang with the sanitizer runtimes.
# Fails when the build fails, when any test fails, or when a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-sanitize}"
python="${PYTHON:-python}"
command -v "$python" >/dev/null || python=python3

# shellcheck source=tools/sanitized_build.sh
. tools/sanitized_build.sh
# The baseline polynomial path too: the release build takes the AVX2 copy wherever the
# processor has one, so this is where the suite checks the other copy's bits.
# With the checks of the engine's zonal model (kelvane_zonal_checks), which
# tests/test_zonal_model.py runs from this build directory.
sanitized_build "$build" "KELVANE_SANITIZE KELVANE_BASELINE_ISA KELVANE_BUILD_ENGINE_CHECKS"
export KELVANE_ZONAL_CHECKS="$build/kelvane_zonal_checks"
# The ASan runtime must come first in the interpreter's library list. The C++ runtime
# goes in with it: ASan resolves its __cxa_throw interceptor when it starts, and a plain
# interpreter has not loaded libstdc++ yet (every C++ throw would then abort).
asan="$(linked_library libasan)"
cxxrt="$(linked_library libstdc++)"

logs="$(mktemp -d)"
# Leak detection is off: CPython keeps memory alive until exit by design, and the leak
# checks of our own code are the heap/RSS soak tests and tools/valgrind_check.sh.
# Everything a sanitizer says goes to files in $logs as well as aborting the process.
export LD_PRELOAD="$asan${cxxrt:+:$cxxrt}${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
# Every Python object on the instrumented heap too, so an overrun into one is caught.
export PYTHONMALLOC=malloc
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"

# Make sure the instrumented modules are the ones the tests import.
imported_from_build orbfast derivfast

# --capture=sys: the sanitizers write to file descriptor 2 and then end the process; with
# pytest's default descriptor capture that report would vanish with the process.
status=0
"$python" -m pytest -q -p no:cacheprovider --capture=sys "$root/tests" || status=$?

if compgen -G "$logs/*" >/dev/null; then
  echo "run_sanitized: sanitizer reports:" >&2
  cat "$logs"/* >&2
  status=1
fi
rm -rf "$logs"
exit "$status"
