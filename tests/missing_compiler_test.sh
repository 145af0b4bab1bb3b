#!/usr/bin/env bash
# Configures the project as the clang and fuzz presets do, on a PATH without clang++, and checks
# that it stops naming the Debian package to install, before CMake looks for a compiler.
#
# Usage: missing_compiler_test.sh SOURCE_DIR CMAKE
set -euo pipefail
source_dir=$1
cmake=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
ln -s "$cmake" "$tmp/bin/cmake"
# With make at hand, CMake's own complaint would be about the compiler, as on such a machine.
if command -v make >/dev/null; then ln -s "$(command -v make)" "$tmp/bin/make"; fi
# The configuration must fail: its status is kept rather than ending the script.
status=0
PATH="$tmp/bin" "$tmp/bin/cmake" -S "$source_dir" -B "$tmp/build" -DCMAKE_CXX_COMPILER=clang++ \
  >"$tmp/out" 2>&1 || status=$?
[ $status -ne 0 ] || { echo "FAIL: configured without clang++" >&2; exit 1; }
message=$(tr -s ' \n' ' ' <"$tmp/out")
case "$message" in
  *"clang++ is missing. Install Debian's packages clang and libclang-rt-14-dev"*) ;;
  *) echo "FAIL: the configuration said: $(cat "$tmp/out")" >&2; exit 1 ;;
esac
echo "ok: a missing clang++ is named with its packages"
