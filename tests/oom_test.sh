#!/usr/bin/env bash
# Runs oom_probe in one case of memory exhaustion and checks the process's answer: nothing on
# standard output, "out of memory" and a line end on standard error, exit status 1.
#
# Usage: oom_test.sh CASE PLATFORM [RUNNER...] PROBE
# PLATFORM says how the probe runs: `native`, `wine` (a Windows program) or `qemu` (a Linux
# program for another processor). A Linux process gets its address space capped so that the
# request fails at once: 512 MiB natively, and under qemu 768 MiB, since the emulator's own
# translation buffers and mappings take a few hundred MiB of it; what is left is still far less
# than any request of the probe. A 32-bit Windows process under wine has only 2 GiB, which the
# probe's requests exceed by themselves, and wine needs its address space as it is.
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
# The Windows runtime writes a line end as CR LF.
[ "$platform" = wine ] && expected=$'out of memory\r\n'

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
[ ! -s "$tmp/out" ] || fail "standard output holds: $(head -c 200 "$tmp/out")"
[ "$(cat "$tmp/err"; echo .)" = "$expected." ] || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
echo "ok [$probe_case]"
