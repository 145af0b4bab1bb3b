#!/usr/bin/env bash
# Runs oom_probe in one case of memory exhaustion and checks the process's answer: nothing on
# standard output, "out of memory" and a line end on standard error, exit status 1.
#
# Usage: oom_test.sh CASE [RUNNER...] PROBE
# Natively the address space is capped at 512 MiB so that the request fails at once; a 32-bit
# Windows process under wine has only 2 GiB, which the probe's requests exceed by themselves.
set -u
probe_case=$1
shift
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ ${#run[@]} -gt 1 ]; then
  expected=$'out of memory\r\n'  # the Windows runtime writes a line end as CR LF
  "${run[@]}" "$probe_case" >"$tmp/out" 2>"$tmp/err"
  status=$?
else
  expected=$'out of memory\n'
  (ulimit -v 524288 && exec "${run[@]}" "$probe_case") >"$tmp/out" 2>"$tmp/err"
  status=$?
fi

fail() {
  echo "FAIL [$probe_case]: $*" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status"
[ ! -s "$tmp/out" ] || fail "standard output holds: $(head -c 200 "$tmp/out")"
[ "$(cat "$tmp/err"; echo .)" = "$expected." ] || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
echo "ok [$probe_case]"
