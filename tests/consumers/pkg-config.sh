#!/usr/bin/env bash
# Builds the consumer as a project without CMake would, through pkg-config and an install in
# PREFIX, then checks it against the inside build.
#
# Usage: pkg-config.sh PREFIX CXX INSIDE WORK_DIR
set -eu
prefix=$1
cxx=$2
inside=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
flags=$(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name hashnet.pc)")" pkg-config --cflags --libs hashnet)
echo "c++ consumer.cpp $flags"
# pkg-config escapes the spaces of a path with a backslash; the shell's own parsing undoes that.
eval "flag_words=($flags)"
"$cxx" -std=c++17 -O2 "$here/consumer.cpp" -o "$work/consumer" "${flag_words[@]}"
exec bash "$here/check.sh" "$inside" "$work/consumer" native
