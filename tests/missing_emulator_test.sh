#!/usr/bin/env bash
# Configures the project's tests on x86-64 where no qemu-x86_64 can be found, and checks that the
# configuration stops naming the Debian package to install, instead of leaving out the cpu.*
# tests. CMake then searches neither PATH nor its system folders; the compiler and make are given
# by their full paths, and GoogleTest comes from its source tree, as a machine without an
# installed one has it.
#
# Usage: missing_emulator_test.sh SOURCE_DIR CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER
set -euo pipefail
source_dir=$1
cmake=$2
generator=$3
make_program=$4
cxx=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The configuration must fail: its status is kept rather than ending the script.
status=0
"$cmake" -S "$source_dir" -B "$tmp/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF \
  -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF >"$tmp/out" 2>&1 || status=$?
[ $status -ne 0 ] || { echo "FAIL: configured without qemu-x86_64" >&2; exit 1; }
message=$(tr -s ' \n' ' ' <"$tmp/out")
case "$message" in
  *"qemu-x86_64, which runs the cpu.* tests, is missing. Install Debian's package qemu-user"*) ;;
  *) echo "FAIL: the configuration said: $(cat "$tmp/out")" >&2; exit 1 ;;
esac
echo "ok: a missing qemu-x86_64 stops the configuration, naming its package"
