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
# pkg-config escapes the spaces of a path with a backslash; the shell's own parsing undoes that.
eval "flag_words=($flags)"
own=(-idirafter "$here/own")
echo "c++ consumer.cpp $flags ${extra[*]}"
"$cxx" -std=c++17 -O2 "${own[@]}" "$here/consumer.cpp" -o "$out" "${flag_words[@]}" "${extra[@]}"
if [ "$platform" != wine ]; then
  # The same consumer as a shared object with the component linked into it, and its loader.
  echo "c++ -fPIC -shared -DCONSUMER_PLUGIN consumer.cpp $flags"
  "$cxx" -std=c++17 -O2 -fPIC -shared -DCONSUMER_PLUGIN "${own[@]}" "$here/consumer.cpp" \
    -o "$work/libconsumer_plugin.so" "${flag_words[@]}"
  "$cxx" -std=c++17 -O2 -DCONSUMER_PLUGIN_PATH="\"$work/libconsumer_plugin.so\"" \
    "$here/plugin_loader.cpp" -o "$work/consumer_loader" -ldl
fi
# The include path pkg-config gives, as a ;-list for check.sh.
include_dirs=()
for word in "${flag_words[@]}"; do
  case "$word" in -I*) include_dirs+=("${word#-I}") ;; esac
done
(IFS=';' && echo "${include_dirs[*]}") >"$work/include-path.txt"
exec bash "$here/check.sh" "$inside" "$out" "$platform" "$@"
