#!/usr/bin/env bash
# Checks the include path that the component gives its consumers: together, its folders hold the
# component's public headers, under hashnet/, and no other file.
#
# Usage: include-path.sh FILE     (FILE holds the folders as a ;-list, as CMake writes lists)
set -euo pipefail
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -s "$1" ] || fail "no include path in $1"
IFS=';' read -r -a dirs <"$1"
[ ${#dirs[@]} -gt 0 ] || fail "the include path in $1 is empty"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || fail "the include path names $dir, which is no folder"
done
found=$(for dir in "${dirs[@]}"; do (cd "$dir" && find . -type f); done | sort | tr '\n' ' ')
expected="./hashnet/export.h ./hashnet/network.h ./hashnet/neuron.h ./hashnet/version.h "
[ "$found" = "$expected" ] || fail "the include path (${dirs[*]}) reaches: $found"
echo "ok: the include path reaches the public headers alone"
