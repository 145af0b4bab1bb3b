#!/usr/bin/env bash
# Checks what a program linked with -ffast-math gets from the component: it starts with
# flush-to-zero and denormals-are-zero set, and its results differ from the documented ones
# exactly as those modes make them (every subnormal weight, input and output becomes zero of its
# sign), and somewhere they do differ.
#
# Usage: fp-environment.sh PLAIN FAST_MATH [RUNNER...]
#   PLAIN, FAST_MATH  the same probe, linked without and with -ffast-math
#   RUNNER            what runs them (cmake/wine-run.sh for Windows programs), or nothing
#
# Every check runs, and each failure is reported; the status is 1 if any failed.
set -euo pipefail
plain=$1
fast=$2
shift 2
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# A Windows program ends its lines with CR LF.
probe() { "${run[@]}" "$@" | tr -d '\r'; }
probe "$plain" evaluate >"$tmp/plain" || fail "plain probe: status $?"
probe "$plain" flushed >"$tmp/model" || fail "plain probe (flushed): status $?"
probe "$fast" evaluate >"$tmp/fast" || fail "-ffast-math probe: status $?"
[ "$(head -1 "$tmp/plain")" = "flush-to-zero 0 denormals-are-zero 0" ] ||
  fail "plain probe starts with $(head -1 "$tmp/plain")"
[ "$(head -1 "$tmp/fast")" = "flush-to-zero 1 denormals-are-zero 1" ] ||
  fail "-ffast-math probe starts with $(head -1 "$tmp/fast")"
tail -n +2 "$tmp/plain" >"$tmp/plain.out"
tail -n +2 "$tmp/fast" >"$tmp/fast.out"
[ -s "$tmp/plain.out" ] || fail "the plain probe printed no results"
[ -s "$tmp/model" ] || fail "the plain probe (flushed) printed no results"
cmp -s "$tmp/fast.out" "$tmp/model" ||
  fail "-ffast-math results are not the flushed ones:" \
    "$(diff "$tmp/model" "$tmp/fast.out" | head -n 6 || true)"
[ "$(wc -l <"$tmp/plain.out")" -eq "$(wc -l <"$tmp/fast.out")" ] ||
  fail "the probes print $(wc -l <"$tmp/plain.out") and $(wc -l <"$tmp/fast.out") results"
# The results that differ, line by line.
changed=$(awk 'NR == FNR { plain[FNR] = $0; next } $0 != plain[FNR]' "$tmp/plain.out" \
  "$tmp/fast.out" | wc -l)
[ "$changed" -gt 0 ] || fail "-ffast-math changed no result: the probe shows nothing"
[ $status -eq 0 ] &&
  echo "ok: -ffast-math changes $changed of $(wc -l <"$tmp/plain.out") outputs, each as flush-to-zero and denormals-are-zero do"
exit $status
