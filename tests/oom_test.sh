#!/usr/bin/env bash
# Runs oom_probe in one case of memory exhaustion and checks the process's answer: nothing on
# standard output (but "built" for the cases that first build what they copy), "out of memory"
# and a line end on standard error, exit status 1.
#
# Usage: oom_test.sh CASE PLATFORM [RUNNER...] PROBE
# PLATFORM says how the probe runs: `native`, `wine` (a Windows program) or `qemu` (a Linux
# program for another processor). A Linux process gets its address space capped so that the
# request fails at once: 512 MiB natively, and under qemu 768 MiB, since the emulator's own
# translation buffers and mappings take a few hundred MiB of it; what is left is still far less
# than any request of the probe (the copy cases size their sources by what is left). A 32-bit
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

case "$platform" in
  native) limit_kib=524288 ;;
  qemu) limit_kib=786432 ;;
  wine) limit_kib= ;;
  *)
    echo "oom_test: unknown platform $platform" >&2
    exit 2
    ;;
esac
expected=$'out of memory\n'
# The copy and assignment cases say when their source is built, so that the failure is known to
# come from the copy.
expected_out=
case "$probe_case" in copy_* | assign_*) expected_out=$'built\n' ;; esac
# The Windows runtime writes a line end as CR LF.
if [ "$platform" = wine ]; then
  expected=$'out of memory\r\n'
  [ -n "$expected_out" ] && expected_out=$'built\r\n'
fi

if [ -n "$limit_kib" ]; then
  (ulimit -v "$limit_kib" && exec "${run[@]}" "$probe_case") >"$tmp/out" 2>"$tmp/err"
else
  "${run[@]}" "$probe_case" >"$tmp/out" 2>"$tmp/err"
fi
status=$?

fail() {
  echo "FAIL [$probe_case]: $*" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "exit status $status"
[ "$(cat "$tmp/out"; echo .)" = "$expected_out." ] || fail "standard output holds: $(head -c 200 "$tmp/out" | od -c | head -5)"
[ "$(cat "$tmp/err"; echo .)" = "$expected." ] || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
echo "ok [$probe_case]"
