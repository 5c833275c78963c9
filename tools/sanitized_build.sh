# Sourced by tools/run_sanitized.sh and tools/run_tsan.sh: build the modules with one
# sanitizer into their own directory, find the runtime to preload into the interpreter
# (which is not instrumented), and make sure the tests will import those builds.
# Expects `python` to name the interpreter and the working directory to be the root.

# sanitized_build DIR "OPTION..." [TARGET...] - configure with -DOPTION=ON for each option
# named and build (every target, or the ones named); sets `build` (absolute) and `module`
# (orbfast's file).
sanitized_build() {
  local dir="$1" option options=()
  for option in $2; do options+=(-D"$option"=ON); done
  shift 2
  local generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  # RelWithDebInfo: the kernels optimised (-O2, the same -ffp-contract=off arithmetic as the
  # release build, so the bitwise tests still hold) with debug information, so reports
  # carry function names and lines; CMakeLists.txt compiles the binding glue of these
  # builds at -O1 with line tables only.
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
    -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" \
    -DPython_EXECUTABLE="$(command -v "$python")" >/dev/null
  local targets=()
  if (($#)); then targets=(--target "$@"); fi
  cmake --build "$dir" --parallel 2 "${targets[@]}"
  build="$(cd "$dir" && pwd)"
  module="$(ls "$build"/orbfast*.so)"
}

# linked_library NAME - the file of the library NAME (libasan, libtsan, ...) that the
# module was linked against: the very runtime to preload. Fails when there is none.
linked_library() {
  local path
  path="$(ldd "$module" | awk -v name="$1" 'index($1, name) == 1 {print $3}')"
  if [[ -z "$path" || ! -f "$path" ]]; then
    echo "cannot find the $1 of $module" >&2
    return 1
  fi
  echo "$path"
}

# imported_from_build MODULE... - fail unless each module imports from $build.
imported_from_build() {
  "$python" - "$build" "$@" <<'PY'
import importlib, os, sys
for name in sys.argv[2:]:
    path = importlib.import_module(name).__file__
    assert os.path.dirname(os.path.abspath(path)) == sys.argv[1], path
    print("instrumented:", path)
PY
}
