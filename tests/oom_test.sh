#!/usr/bin/env bash
# Runs oom_probe in one case of memory exhaustion and checks the process's answer byte for byte:
# exit status 1; on standard error "out of memory" and a line end, after nothing or after an
# allocator's own lines (oom_expect.sh says which); on standard output
# exactly the line the probe held in its buffer before the failure (and "built" after it for the
# cases that first build what they copy); in the probe's own stream, its file "stream", the line
# it held there.
#
# The case `closed_pipe` is the case `weights` with standard output a pipe whose reader has gone
# before the probe starts, as when a program's output is piped into one that has ended: the
# flush of standard output fails there (on Linux with SIGPIPE, which would end a process that
# does not ignore it, as the probe does not), and the status, standard error and the probe's own
# stream must be as ever. The case `buffered_stderr` is `weights` with standard error fully
# buffered by the probe: the out-of-memory line must still arrive.
#
# Usage: oom_test.sh CASE PLATFORM [RUNNER...] PROBE
# PLATFORM says how the probe runs: `native`, `wine` (a Windows program) or `qemu` (a Linux
# program for another processor). A Linux process gets its address space capped so that the
# request fails at once: 64 MiB natively, and under qemu 768 MiB, since the emulator's own
# translation buffers and mappings take a few hundred MiB of it; what is left is still far less
# than any request of the probe. The copy cases size their sources by what is left and draw every
# weight of them, so the cap sets their time: at 64 MiB a few tenths of a second. A 32-bit
# Windows process under wine has only 2 GiB, which the probe's requests exceed by themselves, and
# wine needs its address space as it is; there the copy cases reserve all of it but one region
# themselves.
set -euo pipefail
# shellcheck source=oom_expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/oom_expect.sh"
probe_case=$1
platform=$2
shift 2
oom_allocator_from_environment
oom_with_allocator "$@"
run=("${allocated_run[@]}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The probe writes its own stream into the working directory.
cd "$tmp" || exit 1

case "$platform" in
  native) limit_kib=65536 ;;
  qemu) limit_kib=786432 ;;
  wine) limit_kib= ;;
  *)
    echo "oom_test: unknown platform $platform" >&2
    exit 2
    ;;
esac
# The expected bytes, written by printf rather than compared through $(...), which would drop a
# NUL byte and trailing line ends. The Windows runtime writes a line end as CR LF.
eol='\n'
[ "$platform" = wine ] && eol='\r\n'
printf "held in standard output's buffer$eol" >expected_out
# The copy and assignment cases say when their source is built, so that the failure is known to
# come from the copy.
case "$probe_case" in copy_* | assign_*) printf "built$eol" >>expected_out ;; esac
printf "held in a stream of the probe's own$eol" >expected_stream

probe_args=("$probe_case")
if [ "$probe_case" = closed_pipe ]; then
  probe_args=(weights)
  # A pipe without a reader, with no race: a read-write descriptor lets the write end open at
  # once, and then goes, so that the probe's standard output is the only end there is.
  mkfifo pipe
  exec 3<>pipe 4>pipe 3<&-
fi
run_probe() {
  if [ "$probe_case" = closed_pipe ]; then
    "$@" >&4 2>err
  else
    "$@" >out 2>err
  fi
}
status=0
if [ -n "$limit_kib" ]; then
  run_probe bash -c 'ulimit -v "$0" && exec "$@"' "$limit_kib" "${run[@]}" "${probe_args[@]}" ||
    status=$?
else
  run_probe "${run[@]}" "${probe_args[@]}" || status=$?
fi
exec 4>&-

fail() {
  echo "FAIL [$probe_case]: $*" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status; standard error holds: $(head -c 320 err | od -c)"
problem=$(oom_stderr_problem err "$eol")
[ -z "$problem" ] || fail "$problem"
if [ "$probe_case" != closed_pipe ]; then
  cmp -s out expected_out || fail "standard output holds: $(head -c 320 out | od -c)"
fi
[ -f stream ] || fail "the probe's stream was not created"
cmp -s stream expected_stream || fail "the probe's stream holds: $(head -c 320 stream | od -c)"
echo "ok [$probe_case]"
