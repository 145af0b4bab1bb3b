#!/usr/bin/env bash
# Checks that the tests, the benchmark and the fuzzer run the library that installs: each source
# of the component is compiled once in the tree, for the library (hashnet_net) and for no other
# target, and the reference evaluation, which only they call, is theirs and not in the library.
#
# Usage: one_build_test.sh TARGET_SOURCES NM LIBRARY SOURCE...
#   TARGET_SOURCES  the tree's targets and their sources, a "TARGET<tab>PATH" line each, written by
#                   the configuration (tests/CMakeLists.txt)
#   LIBRARY         the library file that installs
#   SOURCE...       the component's sources (hashnet_net's .cpp files)
set -euo pipefail
listing=$1
nm=$2
library=$3
shift 3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -f "$listing" ] || fail "no $listing"
[ -f "$library" ] || fail "no $library"
command -v "$nm" >/dev/null || fail "no $nm"
[ $# -gt 0 ] || fail "no source of the component named"

status=0
for source in "$@"; do
  # The targets that compile this source.
  targets=$(awk -F '\t' -v path="$source" '$2 == path { print $1 }' "$listing" | paste -sd ' ' -)
  if [ "$targets" != "hashnet_net" ]; then
    echo "FAIL: $(basename "$source") is compiled for ${targets:-no target}, not hashnet_net alone" >&2
    status=1
  fi
done
reference_targets=$(awk -F '\t' '$2 ~ /\/reference\.cpp$/ { print $1 }' "$listing")
[ -n "$reference_targets" ] || { echo "FAIL: no target compiles reference.cpp" >&2; status=1; }
if grep -qx hashnet_net <<<"$reference_targets"; then
  echo "FAIL: the library compiles reference.cpp" >&2
  status=1
fi

symbols=$("$nm" -C --defined-only "$library") || fail "$nm cannot read $library"
[ -n "$symbols" ] || fail "$(basename "$library") defines nothing"
if grep -F ' hashnet::reference_' <<<"$symbols" >&2; then
  echo "FAIL: $(basename "$library") holds the reference evaluation" >&2
  status=1
fi
[ $status -eq 0 ] && echo "ok: $# sources compiled once, for $(basename "$library") alone"
exit $status
