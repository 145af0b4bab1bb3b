#!/usr/bin/env bash
# Runs oom_probe in one case of memory exhaustion and checks the process's answer byte for byte:
# exit status 1; on standard error exactly "out of memory" and a line end; on standard output
# exactly the line the probe held in its buffer before the failure (and "built" after it for the
# cases that first build what they copy); in the probe's own stream, its file "stream", the line
# it held there.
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
set -u
probe_case=$1
platform=$2
shift 2
run=("$@")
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
printf "out of memory$eol" >expected_err
printf "held in standard output's buffer$eol" >expected_out
# The copy and assignment cases say when their source is built, so that the failure is known to
# come from the copy.
case "$probe_case" in copy_* | assign_*) printf "built$eol" >>expected_out ;; esac
printf "held in a stream of the probe's own$eol" >expected_stream

if [ -n "$limit_kib" ]; then
  (ulimit -v "$limit_kib" && exec "${run[@]}" "$probe_case") >out 2>err
else
  "${run[@]}" "$probe_case" >out 2>err
fi
status=$?

fail() {
  echo "FAIL [$probe_case]: $*" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status; standard error holds: $(od -c err | head -5)"
cmp -s err expected_err || fail "standard error holds: $(od -c err | head -5)"
cmp -s out expected_out || fail "standard output holds: $(od -c out | head -5)"
[ -f stream ] || fail "the probe's stream was not created"
cmp -s stream expected_stream || fail "the probe's stream holds: $(od -c stream | head -5)"
echo "ok [$probe_case]"
