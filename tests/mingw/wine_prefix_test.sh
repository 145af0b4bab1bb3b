#!/usr/bin/env bash
# A Windows program of the build tree runs in the tree's own wine prefix, BUILD/wineprefix, and in
# no other: it creates a file on drive C, which must appear in that prefix's drive_c. Run with
# WINEPREFIX unset and HOME a scratch folder, as a user's shell may be, so that a runner that
# does not hand its prefix on to wine leaves the file in the scratch home's .wine instead (and
# never in the user's own).
#
# Usage: wine_prefix_test.sh BUILD_DIR RUNNER PROGRAM
set -euo pipefail
build=$1
runner=$2
program=$3
prefix=$build/wineprefix
[ -f "$prefix/system.reg" ] || { echo "FAIL: no prepared prefix at $prefix" >&2; exit 1; }

scratch=$(mktemp -d)
name="hashnet-prefix-test-$$-$RANDOM.txt"
trap 'rm -rf "$scratch"; rm -f "$prefix/drive_c/$name"' EXIT

status=0
env -u WINEPREFIX HOME="$scratch" "$runner" "$program" "C:\\$name" >"$scratch/out" 2>&1 ||
  status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the program ended with status $status:" >&2; cat "$scratch/out" >&2; exit 1; }
if [ ! -f "$prefix/drive_c/$name" ]; then
  echo "FAIL: the program's file is not in $prefix/drive_c" >&2
  find "$scratch" -name "$name" -printf 'it is in %p\n' >&2
  exit 1
fi
echo "ok: the program ran in $prefix"
