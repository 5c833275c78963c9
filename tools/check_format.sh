#!/usr/bin/env bash
# Formatting and lint gate of CI: clang-format on every C++ file, ruff's formatter and
# linter on every Python file, with the configurations in .clang-format and
# pyproject.toml. Fails with the command that fixes the drift.
#
#     pip install "clang-format==21.1.8" "ruff==0.17.7"   # the versions CI pins
#     bash tools/check_format.sh
set -uo pipefail
cd "$(dirname "$0")/.."

for tool in clang-format ruff; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (see the pins above)" >&2; exit 1; }
done

status=0
mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp')
if ! clang-format --dry-run --Werror "${cxx[@]}"; then
  echo "C++ formatting drift: run  git ls-files '*.cpp' '*.hpp' | xargs clang-format -i" >&2
  status=1
fi
if ! ruff format --check .; then
  echo "Python formatting drift: run  ruff format ." >&2
  status=1
fi
if ! ruff check .; then
  echo "Python lint findings: run  ruff check --fix .  and fix what remains by hand" >&2
  status=1
fi
exit $status
