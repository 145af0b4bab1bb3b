#!/usr/bin/env bash
# Runs oom_threads_probe RUNS times, each run running out of memory in eight threads at once, and
# checks every run byte for byte: one "out of memory" and a line end on standard error (after
# nothing or after an allocator's own lines, as oom_expect.sh says),
# exit status 1, and the lines the probe had left in the buffers of standard output and of its
# own stream (the file "stream") delivered. A run that does not end within a minute stops the
# test.
#
# Usage: oom_threads_test.sh CASE PLATFORM RUNS [RUNNER...] PROBE
# CASE is `quiet` or `flushing` (another thread flushes every stream meanwhile); PLATFORM is
# `native`, `wine` (a Windows program: CR LF line ends) or `qemu`.
set -euo pipefail
# shellcheck source=oom_expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/oom_expect.sh"
probe_case=$1
platform=$2
runs=$3
shift 3
oom_allocator_from_environment
oom_with_allocator "$@"
run=("${allocated_run[@]}")
probe_args=()
[ "$probe_case" = flushing ] && probe_args=(flushing)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The probe writes its own stream into the working directory.
cd "$tmp" || exit 1

# The expected bytes, written by printf rather than compared through $(...), which would drop a
# NUL byte and trailing line ends. The Windows runtime writes a line end as CR LF.
eol='\n'
[ "$platform" = wine ] && eol='\r\n'
printf "written through stdio before the failure${eol}written through std::cout before the failure$eol" \
  >expected_out
printf "written to a stream of the probe's own before the failure$eol" >expected_stream

failures=0
for ((i = 1; i <= runs; i++)); do
  # A hang is a failure too: a thread that waits for ever on the exit of another.
  rm -f stream
  status=0
  timeout 60 "${run[@]}" "${probe_args[@]}" >out 2>err || status=$?
  problem=
  if [ "$status" -eq 124 ]; then
    echo "FAIL run $i: still running after a minute" >&2
    exit 1
  elif [ "$status" -ne 1 ]; then
    problem="exit status $status"
  elif ! problem=$(oom_stderr_problem err "$eol") || [ -n "$problem" ]; then
    problem=${problem:-"the check of standard error failed"}
  elif ! cmp -s out expected_out; then
    problem="standard output holds: $(head -c 320 out | od -c)"
  elif ! cmp -s stream expected_stream; then
    problem="the probe's stream holds: $(head -c 320 stream 2>&1 | od -c)"
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    [ "$failures" -le 3 ] && echo "FAIL run $i: $problem" >&2
  fi
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures of $runs runs" >&2; exit 1; }
echo "ok: $runs runs"
