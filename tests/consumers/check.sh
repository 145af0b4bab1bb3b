#!/usr/bin/env bash
# Checks an outside consumer of the component against the same source built inside the project.
#
# Usage: check.sh INSIDE OUTSIDE PLATFORM [RUNNER...]
#   INSIDE, OUTSIDE  the consumer built inside the project and outside it
#   PLATFORM         `native` (no RUNNER) or `wine` (RUNNER is the build tree's wine runner)
# Beside OUTSIDE lie include-path.txt, the include directories the component gave the outside
# build (a ;-list), and natively consumer_loader, which runs the consumer built as a shared
# object. The include path must reach the component's public headers and nothing else. Each
# outside build must print the same output bits as the inside one, and in every component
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

here=$(cd "$(dirname "$0")" && pwd)
outside_dir=$(dirname "$outside")
bash "$here/include-path.sh" "$outside_dir/include-path.txt" || status=1
programs=("$outside")
[ "$platform" = wine ] || programs+=("$outside_dir/consumer_loader")

"${run[@]}" "$inside" outputs >"$tmp/inside" || fail "inside build: status $?"
[ -s "$tmp/inside" ] || fail "inside build printed nothing"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  "${run[@]}" "$program" outputs >"$tmp/outside" 2>"$tmp/err" ||
    fail "$name: status $?, $(cat "$tmp/err")"
  cmp -s "$tmp/inside" "$tmp/outside" ||
    fail "$name: output bits differ: $(diff "$tmp/inside" "$tmp/outside" | head -5)"
done

if [ "$platform" = wine ]; then
  # A 32-bit Windows process has 2 GiB of address space, which the operations exceed by
  # themselves; its runtime writes a line end as CR LF.
  limit=()
  expected=$'out of memory\r\n'
else
  limit=(ulimit -v 1048576)
  expected=$'out of memory\n'
fi
printf %s "$expected" >"$tmp/expected"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  for operation in construct copy-network assign-network copy-layer copy-neuron export feed-forward; do
    if [ ${#limit[@]} -gt 0 ]; then
      ( "${limit[@]}" && exec "$program" exhaust "$operation" ) >"$tmp/out" 2>"$tmp/err"
    else
      "${run[@]}" "$program" exhaust "$operation" >"$tmp/out" 2>"$tmp/err"
    fi
    code=$?
    [ "$code" -eq 1 ] || fail "$name $operation: exit status $code"
    [ ! -s "$tmp/out" ] || fail "$name $operation: standard output holds $(head -c 200 "$tmp/out")"
    cmp -s "$tmp/expected" "$tmp/err" ||
      fail "$name $operation: standard error holds $(od -c "$tmp/err" | head -3)"
  done
done

[ $status -eq 0 ] && echo "ok: the outside build agrees and runs out of memory as it should"
exit $status
