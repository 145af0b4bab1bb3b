#!/usr/bin/env bash
# Checks the include path that the component gives its consumers: together, its folders hold the
# component's public headers, under hashnet/, and no other file.
#
# Usage: include-path.sh FILE     (FILE holds the folders as a ;-list, as CMake writes lists)
set -u
[ -s "$1" ] || { echo "FAIL: no include path in $1" >&2; exit 1; }
IFS=';' read -r -a dirs <"$1"
[ ${#dirs[@]} -gt 0 ] || { echo "FAIL: the include path in $1 is empty" >&2; exit 1; }
found=$(for dir in "${dirs[@]}"; do (cd "$dir" && find . -type f); done | sort | tr '\n' ' ')
expected="./hashnet/export.h ./hashnet/network.h ./hashnet/neuron.h ./hashnet/version.h "
if [ "$found" != "$expected" ]; then
  echo "FAIL: the include path (${dirs[*]}) reaches: $found" >&2
  exit 1
fi
echo "ok: the include path reaches the public headers alone"
