#!/usr/bin/env bash
# Builds the consumer as a project without CMake would, through pkg-config and an install (or
# the unpacked Windows kit) in PREFIX, then checks it against the inside build. First the
# pkg-config file's Cflags alone must set up a consumer's own arithmetic as the component's
# (tests/interface_flags.cpp, which does not compile where floats would be computed on the x87
# unit of 32-bit x86).
#
# Usage: pkg-config.sh PREFIX CXX INSIDE WORK_DIR [PLATFORM RUNNER...]
#   PLATFORM  `native` (the default) or `wine`: a Windows program, linked statically to run
#             on its own, and run through RUNNER
set -euo pipefail
prefix=$1
cxx=$2
inside=$3
work=$4
platform=${5:-native}
shift $(($# < 5 ? $# : 5))
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v pkg-config >/dev/null || fail "pkg-config is missing (Debian's package pkg-config)"
pc_files=$(find "$prefix" -name hashnet.pc)
[ -n "$pc_files" ] || fail "no hashnet.pc under $prefix"
[ "$(wc -l <<<"$pc_files")" -eq 1 ] || fail "more than one hashnet.pc under $prefix: $pc_files"
mkdir -p "$work"
cflags=$(PKG_CONFIG_PATH="$(dirname "$pc_files")" pkg-config --cflags hashnet) ||
  fail "pkg-config cannot read $pc_files"
# shellcheck disable=SC2162 # the escapes are to be undone, as below
read -a cflag_words <<<"$cflags"
echo "c++ -std=c++17 -fsyntax-only interface_flags.cpp ${cflag_words[*]}"
"$cxx" -std=c++17 -fsyntax-only "$here/../interface_flags.cpp" "${cflag_words[@]}" ||
  fail "the Cflags of $pc_files do not give a consumer the component's arithmetic: $cflags"
flags=$(PKG_CONFIG_PATH="$(dirname "$pc_files")" pkg-config --cflags --libs hashnet) ||
  fail "pkg-config cannot read $pc_files"
# pkg-config separates its flags with spaces and escapes a space within one (in a path) with a
# backslash, as a shell would. read without -r splits the words at the spaces and undoes the
# escapes, so such a path stays one word; unlike eval it runs nothing that the output holds.
# shellcheck disable=SC2162 # the escapes are to be undone
read -a flag_words <<<"$flags"
[ ${#flag_words[@]} -gt 0 ] || fail "pkg-config gives no flags for hashnet"
out="$work/consumer"
extra=()
if [ "$platform" = wine ]; then
  out="$work/consumer.exe"
  extra=(-static)
fi
own=(-idirafter "$here/own")
echo "c++ consumer.cpp ${flag_words[*]} ${extra[*]}"
"$cxx" -std=c++17 -O2 "${own[@]}" "$here/consumer.cpp" -o "$out" "${flag_words[@]}" "${extra[@]}"
if [ "$platform" != wine ]; then
  # The same consumer as a shared object with the component linked into it, and its loader.
  echo "c++ -fPIC -shared -DCONSUMER_PLUGIN consumer.cpp ${flag_words[*]}"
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
