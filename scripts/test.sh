#!/usr/bin/env bash
# Installs what is missing, then builds the native and the Windows targets and runs every test
# on both. Warnings are errors when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
strict=()
[ -n "${CI:-}" ] && strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

for preset in native mingw; do
  echo "== $preset"
  cmake --preset "$preset" "${strict[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
