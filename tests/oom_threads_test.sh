#!/usr/bin/env bash
# Runs oom_threads_probe RUNS times, each run running out of memory in eight threads at once, and
# checks every run: exactly one "out of memory" and a line end on standard error, exit status 1,
# and the two lines the probe had written to standard output (a file, so they were still in
# the buffers) delivered. A run that does not end within a minute stops the test.
#
# Usage: oom_threads_test.sh CASE PLATFORM RUNS [RUNNER...] PROBE
# CASE is `quiet` or `flushing` (another thread flushes every stream meanwhile); PLATFORM is
# `native`, `wine` (a Windows program: CR LF line ends) or `qemu`.
set -u
probe_case=$1
platform=$2
runs=$3
shift 3
run=("$@")
probe_args=()
[ "$probe_case" = flushing ] && probe_args=(flushing)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

expected_err=$'out of memory\n'
expected_out=$'written through stdio before the failure\nwritten through std::cout before the failure\n'
if [ "$platform" = wine ]; then
  expected_err=$'out of memory\r\n'
  expected_out=${expected_out//$'\n'/$'\r\n'}
fi

failures=0
for ((i = 1; i <= runs; i++)); do
  # A hang is a failure too: a thread that waits for ever on the exit of another.
  timeout 60 "${run[@]}" "${probe_args[@]}" >"$tmp/out" 2>"$tmp/err"
  status=$?
  problem=
  if [ "$status" -eq 124 ]; then
    echo "FAIL run $i: still running after a minute" >&2
    exit 1
  elif [ "$status" -ne 1 ]; then
    problem="exit status $status"
  elif [ "$(cat "$tmp/err"; echo .)" != "$expected_err." ]; then
    problem="standard error holds: $(od -c "$tmp/err" | head -5)"
  elif [ "$(cat "$tmp/out"; echo .)" != "$expected_out." ]; then
    problem="standard output holds: $(od -c "$tmp/out" | head -5)"
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    [ "$failures" -le 3 ] && echo "FAIL run $i: $problem" >&2
  fi
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures of $runs runs" >&2; exit 1; }
echo "ok: $runs runs"
