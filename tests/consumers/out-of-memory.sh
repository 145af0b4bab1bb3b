#!/usr/bin/env bash
# Runs an outside consumer out of memory in every component operation: each must end it with the
# consumer's own buffered output delivered ("WHAT set up", which says memory ran out in the
# operation and not before it), "out of memory" and a line end on standard error, and status 1.
#
# Usage: out-of-memory.sh OUTSIDE PLATFORM [RUNNER...]
#   OUTSIDE   the consumer built outside the project; natively, consumer_loader beside it runs
#             the consumer built as a shared object, and is run out of memory too
#   PLATFORM  `native` (no RUNNER) or `wine` (RUNNER is the build tree's wine runner)
#
# Every operation runs, and each failure is reported; the status is 1 if any failed.
set -euo pipefail
outside=$1
platform=$2
shift 2
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

case "$platform" in
  native)
    [ ${#run[@]} -eq 0 ] || { echo "FAIL: a native program takes no runner" >&2; exit 1; }
    # 64 MiB of address space, twice what the program and the operation's own data need (at
    # 32 MiB memory runs out before copy-layer starts): a few repetitions of the operation then
    # exhaust it, in about 0.2 s. Without a limit a 64-bit process would hold all of them.
    cap_kib=65536
    eol=$'\n'
    ;;
  wine)
    [ ${#run[@]} -gt 0 ] || { echo "FAIL: a Windows program needs its runner" >&2; exit 1; }
    # A 32-bit Windows process has 2 GiB of address space, which each operation exceeds by
    # itself; wine needs more than any limit of the shell's would leave it. Its runtime writes a
    # line end as CR LF.
    cap_kib=
    eol=$'\r\n'
    ;;
  *)
    echo "FAIL: unknown platform $platform" >&2
    exit 1
    ;;
esac
programs=("$outside")
[ "$platform" = wine ] || programs+=("$(dirname "$outside")/consumer_loader")
for program in "${programs[@]}"; do
  [ -f "$program" ] || { echo "FAIL: no $program to run out of memory" >&2; exit 1; }
done

operations=(construct copy-network assign-network copy-layer copy-neuron export feed-forward)
printf %s "out of memory$eol" >"$tmp/expected-err"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  for operation in "${operations[@]}"; do
    code=0
    if [ -n "$cap_kib" ]; then
      # 125: the limit could not be set, which no consumer's own status can be confused with.
      (ulimit -v "$cap_kib" || exit 125; exec "$program" exhaust "$operation") \
        >"$tmp/out" 2>"$tmp/err" || code=$?
    else
      "${run[@]}" "$program" exhaust "$operation" >"$tmp/out" 2>"$tmp/err" || code=$?
    fi
    [ "$code" -eq 1 ] || fail "$name $operation: exit status $code"
    printf %s "$operation set up$eol" >"$tmp/expected-out"
    cmp -s "$tmp/expected-out" "$tmp/out" ||
      fail "$name $operation: standard output holds $(od -c "$tmp/out" | head -n 3 || true)," \
        "not the line the consumer wrote before the operation"
    cmp -s "$tmp/expected-err" "$tmp/err" ||
      fail "$name $operation: standard error holds $(od -c "$tmp/err" | head -n 3 || true)"
  done
done

[ $status -eq 0 ] &&
  echo "ok: ${#programs[@]} programs run out of memory in ${#operations[@]} operations as they should"
exit $status
