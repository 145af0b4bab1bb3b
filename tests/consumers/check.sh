#!/usr/bin/env bash
# Checks a way into the component: an outside consumer, built, against the same source built
# inside the project.
#
# Usage: check.sh INSIDE OUTSIDE PLATFORM [RUNNER...]
#   INSIDE, OUTSIDE  the consumer built inside the project and outside it
#   PLATFORM         `native` (no RUNNER) or `wine` (RUNNER is the build tree's wine runner)
# Beside OUTSIDE lie include-path.txt, the include directories the component gave the outside
# build (a ;-list), and natively consumer_loader, which runs the consumer built as a shared
# object. The include path must reach the component's public headers and nothing else, and each
# outside build must print the same output bits as the inside one. How memory exhaustion ends a
# consumer is out-of-memory.sh's part, once for the installed component.
#
# Every check runs, and each failure is reported; the status is 1 if any failed.
set -euo pipefail
inside=$1
outside=$2
platform=$3
shift 3
run=("$@")
case "$platform" in
  native) [ ${#run[@]} -eq 0 ] || { echo "FAIL: a native program takes no runner" >&2; exit 1; } ;;
  wine) [ ${#run[@]} -gt 0 ] || { echo "FAIL: a Windows program needs its runner" >&2; exit 1; } ;;
  *) echo "FAIL: unknown platform $platform" >&2; exit 1 ;;
esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

here=$(cd "$(dirname "$0")" && pwd)
outside_dir=$(dirname "$outside")
bash "$here/include-path.sh" "$outside_dir/include-path.txt" || status=1
programs=("$outside")
[ "$platform" = wine ] || programs+=("$outside_dir/consumer_loader")

code=0
"${run[@]}" "$inside" outputs >"$tmp/inside" || code=$?
[ "$code" -eq 0 ] || fail "inside build: status $code"
[ -s "$tmp/inside" ] || fail "inside build printed nothing"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if [ ! -f "$program" ]; then
    fail "$name was not built"
    continue
  fi
  code=0
  "${run[@]}" "$program" outputs >"$tmp/outside" 2>"$tmp/err" || code=$?
  [ "$code" -eq 0 ] || fail "$name: status $code, $(cat "$tmp/err")"
  cmp -s "$tmp/inside" "$tmp/outside" ||
    fail "$name: output bits differ: $(diff "$tmp/inside" "$tmp/outside" | head -n 5 || true)"
done

[ $status -eq 0 ] && echo "ok: the outside build agrees bit for bit with the inside one"
exit $status
