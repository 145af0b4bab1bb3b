#!/usr/bin/env bash
# Checks an outside consumer of the component against the same source built inside the project.
#
# Usage: check.sh INSIDE OUTSIDE PLATFORM [RUNNER...]
#   INSIDE, OUTSIDE  the consumer built inside the project and outside it
#   PLATFORM         `native` (no RUNNER) or `wine` (RUNNER is cmake/wine-run.sh)
# The outside build must print the same output bits as the inside one, and in every component
# operation memory exhaustion must end it with "out of memory", a line end and status 1.
set -u
inside=$1
outside=$2
platform=$3
shift 3
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

"${run[@]}" "$inside" outputs >"$tmp/inside" || fail "inside build: status $?"
"${run[@]}" "$outside" outputs >"$tmp/outside" 2>"$tmp/err" || fail "outside build: status $?, $(cat "$tmp/err")"
[ -s "$tmp/inside" ] || fail "inside build printed nothing"
cmp -s "$tmp/inside" "$tmp/outside" || fail "output bits differ: $(diff "$tmp/inside" "$tmp/outside" | head -5)"

if [ "$platform" = wine ]; then
  # A 32-bit Windows process has 2 GiB of address space, which the operations exceed by
  # themselves; its runtime writes a line end as CR LF.
  limit=()
  expected=$'out of memory\r\n'
else
  limit=(ulimit -v 1048576)
  expected=$'out of memory\n'
fi
for operation in construct copy-network assign-network copy-layer copy-neuron export feed-forward; do
  if [ ${#limit[@]} -gt 0 ]; then
    ( "${limit[@]}" && exec "$outside" exhaust "$operation" ) >"$tmp/out" 2>"$tmp/err"
  else
    "${run[@]}" "$outside" exhaust "$operation" >"$tmp/out" 2>"$tmp/err"
  fi
  code=$?
  [ "$code" -eq 1 ] || fail "$operation: exit status $code"
  [ ! -s "$tmp/out" ] || fail "$operation: standard output holds $(head -c 200 "$tmp/out")"
  [ "$(cat "$tmp/err"; echo .)" = "$expected." ] ||
    fail "$operation: standard error holds $(od -c "$tmp/err" | head -3)"
done

[ $status -eq 0 ] && echo "ok: the outside build agrees and runs out of memory as it should"
exit $status
