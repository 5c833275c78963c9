#!/usr/bin/env bash
# Build orbfast with ThreadSanitizer into a separate directory and run the threaded tests
# (tests/test_threads.py) against it: TaylorPropagator builds and evaluates without the
# interpreter lock, from several threads at once, on shared and on private propagators;
# propagate and propagate_many run without it too, the latter on worker threads of its own.
#
#   bash tools/run_tsan.sh [build-dir]        (default: build-tsan)
#
# Needs: the Python that runs the tests (with numpy, pytest), derivfast installed in it
# (the tests import it; it runs nothing without the lock), pybind11 importable by it,
# CMake >= 3.18 and a GCC or Clang with the TSan runtime.
# Fails when the build fails, when any test fails, when TSan reports anything, or when
# it misses the race a control run makes on purpose.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-tsan}"
python="${PYTHON:-python}"
command -v "$python" >/dev/null || python=python3

# shellcheck source=tools/sanitized_build.sh
. tools/sanitized_build.sh
# Only orbfast: derivfast never lets go of the lock.
sanitized_build "$build" KELVANE_TSAN orbfast
# Preloaded, so that TSan sees every thread, lock and allocation from the start. Python's
# threads and its interpreter lock are pthreads, which TSan follows in uninstrumented
# code too, so the hand-over of the lock orders what threads do with and without it.
tsan="$(linked_library libtsan)"

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
export LD_PRELOAD="$tsan${LD_PRELOAD:+:$LD_PRELOAD}"
tsan_options="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp"
# Python objects on the C heap, whose allocations TSan follows.
export PYTHONMALLOC=malloc
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"

imported_from_build orbfast

# --capture=sys: TSan writes to file descriptor 2 and then ends the process.
status=0
TSAN_OPTIONS="$tsan_options:log_path=$logs/tests" \
  "$python" -m pytest -q -p no:cacheprovider --capture=sys "$root/tests/test_threads.py" ||
  status=$?
if compgen -G "$logs/tests*" >/dev/null; then
  echo "run_tsan: ThreadSanitizer reports:" >&2
  cat "$logs"/tests* >&2
  status=1
fi

# Control: one thread overwrites the offsets (memmove, which TSan sees) while another
# evaluates them without the lock. That race must be reported, in orbfast's own code.
TSAN_OPTIONS="$tsan_options:log_path=$logs/control" "$python" - <<'PY' || true
import ctypes
import threading

import numpy as np
import orbfast

prop = orbfast.TaylorPropagator([1.1e-3, 0.1, 0.2, 0.01, 0.02, 1.0], 1.08e-3, 6378.0, 398600.0)
dt = np.linspace(-600.0, 600.0, 200_000)
same = dt.copy()
done = threading.Event()


def overwrite():
    while not done.is_set():
        ctypes.memmove(dt.ctypes.data, same.ctypes.data, dt.nbytes)


writer = threading.Thread(target=overwrite)
writer.start()
try:
    prop.error_estimate(dt)
finally:
    done.set()
    writer.join()
PY
# The report's summary names the frame of our code by its function, or by its file where
# that frame is inlined (symbolizers give inlined frames their short names).
if ! cat "$logs"/control* 2>/dev/null | grep -q "data race.*\(kelvane_core\|/orbfast/\)"; then
  echo "run_tsan: the deliberate race on the offsets was not reported" >&2
  status=1
else
  echo "run_tsan: the deliberate race on the offsets was reported"
fi

# Control: the same with the states propagate_many reads on its worker threads. Every
# race is reported (not only the first), and one must be read in the catalogue's code by
# a thread it started (the only std::threads here; Python's are not): TSan sees its
# workers, not only the thread that called it.
TSAN_OPTIONS="$tsan_options:halt_on_error=0:log_path=$logs/workers" "$python" - <<'PY' || true
import ctypes
import threading

import numpy as np
import orbfast

leo = [-2000.0, 6000.0, 2500.0, -7.0, -2.0, 0.5]
states = np.tile(leo, (400, 1))
same = states.copy()
done = threading.Event()


def overwrite():
    while not done.is_set():
        ctypes.memmove(states.ctypes.data, same.ctypes.data, states.nbytes)


writer = threading.Thread(target=overwrite)
writer.start()
try:
    orbfast.propagate_many(states, [60.0], 1.08e-3, 6378.0, 398600.0, threads=3)
finally:
    done.set()
    writer.join()
PY
workers="$(cat "$logs"/workers* 2>/dev/null || true)"
created="$(grep -A2 "created by" <<<"$workers" || true)"
if ! grep -q "span_lanes" <<<"$workers" ||
  ! grep -q "std::thread::_M_start_thread" <<<"$created"; then
  echo "run_tsan: the deliberate race on the catalogue's worker threads was not reported" >&2
  status=1
else
  echo "run_tsan: the deliberate race on the catalogue's worker threads was reported"
fi
exit "$status"
