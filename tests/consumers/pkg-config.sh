#!/usr/bin/env bash
# Builds the consumer as a project without CMake would, through pkg-config and an install (or
# the unpacked Windows kit) in PREFIX, then checks it against the inside build.
#
# Usage: pkg-config.sh PREFIX CXX INSIDE WORK_DIR [PLATFORM RUNNER...]
#   PLATFORM  `native` (the default) or `wine`: a Windows program, linked statically to run
#             on its own, and run through RUNNER
set -eu
prefix=$1
cxx=$2
inside=$3
work=$4
platform=${5:-native}
shift $(($# < 5 ? $# : 5))
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
flags=$(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name hashnet.pc)")" pkg-config --cflags --libs hashnet)
out="$work/consumer"
extra=()
if [ "$platform" = wine ]; then
  out="$work/consumer.exe"
  extra=(-static)
fi
echo "c++ consumer.cpp $flags ${extra[*]}"
# pkg-config escapes the spaces of a path with a backslash; the shell's own parsing undoes that.
eval "flag_words=($flags)"
"$cxx" -std=c++17 -O2 "$here/consumer.cpp" -o "$out" "${flag_words[@]}" "${extra[@]}"
exec bash "$here/check.sh" "$inside" "$out" "$platform" "$@"
