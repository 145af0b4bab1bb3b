#!/usr/bin/env bash
# The weight list's limit, exactly: a topology of 2^31 weights is refused at once, "out of
# memory" and status 1 before any memory is asked for; one of 2^31 - 1 is built, so that it asks
# for its 8 GiB of weights (which weight_limit_probe refuses, naming the request). Where a float
# sequence cannot hold 2^31 - 3 entries (32-bit Windows) that request is refused before it is
# made, as out of memory too.
#
# The case past_count, where a 64-bit Linux process can hold that many weights, counts a network
# whose sequences the caller lengthened to 2^31 + 2 weights: count_weights says INT32_MAX, and the
# probe exits 0.
#
# Usage: weight_limit_test.sh CASE PLATFORM [RUNNER...] PROBE
# CASE is at_limit:0, at_limit:1, below_limit or past_count; PLATFORM native, wine or qemu.
set -euo pipefail
probe_case=$1
platform=$2
shift 2
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

eol='\n'
[ "$platform" = wine ] && eol='\r\n'
case "$probe_case" in
  at_limit:*) printf "out of memory$eol" >"$tmp/expected" ;;
  below_limit)
    if [ "$platform" = wine ]; then
      printf "out of memory$eol" >"$tmp/expected"
    else
      # 2^31 - 3 floats, and a cache line of room: their bytes fall 12 short of a multiple of
      # 1 KiB (row_capacity in src/net/neuron.cpp).
      printf "asked for 8589934644 bytes${eol}out of memory$eol" >"$tmp/expected"
    fi
    ;;
  past_count) : >"$tmp/expected" ;;
  *)
    echo "weight_limit_test: unknown case $probe_case" >&2
    exit 2
    ;;
esac

status=0
# shellcheck disable=SC2086 # the case's words are the probe's arguments
"${run[@]}" ${probe_case/:/ } >"$tmp/out" 2>"$tmp/err" || status=$?
fail() {
  echo "FAIL [$probe_case]: $*" >&2
  exit 1
}
expected_status=1
expected_out=
if [ "$probe_case" = past_count ]; then
  expected_status=0
  expected_out="counted 2147483647 weights$eol"
fi
printf "$expected_out" >"$tmp/expected_out"
[ "$status" -eq "$expected_status" ] ||
  fail "exit status $status; standard error: $(od -c "$tmp/err" | head -5)"
cmp -s "$tmp/err" "$tmp/expected" || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
cmp -s "$tmp/out" "$tmp/expected_out" || fail "standard output holds: $(od -c "$tmp/out" | head -5)"
echo "ok [$probe_case]"
