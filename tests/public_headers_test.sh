#!/usr/bin/env bash
# Checks the C++ standard that hashnet::net asks of its consumers against the public headers:
# each header compiles on its own at that standard, with the warnings of a strict consumer as
# errors, and not all of them compile at the standard before it (else the interface asks for
# more than the headers need).
#
# Usage: public_headers_test.sh CXX FEATURES INCLUDE_DIR WORK_DIR HEADER...
#   FEATURES  the target's INTERFACE_COMPILE_FEATURES, holding one cxx_std_NN
set -euo pipefail
cxx=$1
features=$2
include_dir=$3
work=$4
shift 4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v "$cxx" >/dev/null || fail "no compiler $cxx"
[ $# -gt 0 ] || fail "no header to compile"

standards=(98 11 14 17 20 23)
required=
for feature in ${features//;/ }; do
  case "$feature" in
    cxx_std_*)
      [ -z "$required" ] || fail "more than one standard in \"$features\""
      required=${feature#cxx_std_}
      ;;
  esac
done
[ -n "$required" ] || fail "hashnet::net asks for no C++ standard: \"$features\""
before=
for s in "${standards[@]}"; do
  [ "$s" = "$required" ] && break
  before=$s
done
[ "$s" = "$required" ] || fail "unknown standard C++$required"

rm -rf "$work"
mkdir -p "$work"
# compiles STANDARD HEADER: whether HEADER compiles alone at STANDARD (the log in WORK).
compiles() {
  local unit="$work/$(basename "$2" .h).cpp"
  printf '#include <hashnet/%s>\n' "$(basename "$2")" >"$unit"
  "$cxx" -std=c++"$1" -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$include_dir" "$unit" \
    >"$work/$(basename "$2").c++$1.log" 2>&1
}

fails_before=0
for header in "$@"; do
  [ -f "$header" ] || fail "no $header"
  compiles "$required" "$header" ||
    fail "$(basename "$header") at C++$required: $(cat "$work/$(basename "$header").c++$required.log")"
  if [ -n "$before" ] && ! compiles "$before" "$header"; then
    fails_before=$((fails_before + 1))
  fi
done
if [ -n "$before" ] && [ $fails_before -eq 0 ]; then
  fail "every public header compiles at C++$before: hashnet::net asks for more (C++$required) than they need"
fi
echo "ok: the $# public headers compile at C++$required, which $fails_before of them need"
