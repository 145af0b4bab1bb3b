#!/usr/bin/env bash
# Checks the project's own symbols in its built files.
#
# Usage: symbols_test.sh no-state NM FILE...   no object or library of the project's own defines
#                                              data, bss or thread-local storage (constants go to
#                                              read-only data and are not listed)
#        symbols_test.sh carries NM PROGRAM    the program holds every operation of the component
# A missing nm, a missing file and a file without symbols fail the test: there is nothing to
# examine.
set -euo pipefail
mode=$1
nm=$2
shift 2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
# The defined symbols of a file, demangled; ends the test where there are none to read.
defined_symbols() {
  local listing
  listing=$("$nm" -C --defined-only "$1") || { echo "FAIL: $nm cannot read $1" >&2; exit 1; }
  [ -n "$listing" ] || { echo "FAIL: no symbols in $1" >&2; exit 1; }
  printf '%s\n' "$listing"
}
command -v "$nm" >/dev/null || { echo "FAIL: no nm at '$nm'" >&2; exit 1; }
[ $# -gt 0 ] || { echo "FAIL: no file to examine" >&2; exit 1; }

case "$mode" in
  no-state)
    for file in "$@"; do
      # b, d: (thread-local) bss and data. Left out: section names (.bss, .data), which name no
      # object, the standard streams' own initialiser that <iostream> puts in every unit, and
      # AddressSanitizer's byte beside each global it instruments, constants among them
      # (__odr_asan.<global>), which only the sanitizer writes.
      # Also left out: the objects in .data.rel.ro sections, constants that hold addresses
      # (an unoptimised build keeps a constexpr table of function pointers there), which the
      # loader writes once and then makes read-only.
      symbols=$(defined_symbols "$file")
      relocated_constants=$("$nm" -C --defined-only --format=sysv "$file" |
        awk -F'|' '$7 ~ /^ *\.data\.rel\.ro/ { sub(/ +$/, "", $1); print $1 }' | sort -u)
      state=$(grep -E ' [bBdD] ' <<<"$symbols" | grep -vE ' [bBdD] \.' |
        grep -v ' std::__ioinit$' | grep -v ' __odr_asan\.' |
        constants=$relocated_constants awk '
          BEGIN {
            n = split(ENVIRON["constants"], list, "\n")
            for (i = 1; i <= n; ++i) skip[list[i]] = 1
          }
          { name = $0; sub(/^[0-9a-fA-F]* *[A-Za-z] /, "", name); if (!(name in skip)) print }' ||
        true)
      [ -z "$state" ] || fail "$(basename "$file") keeps state: $state"
    done
    [ $status -eq 0 ] && echo "ok: no state of the project's own in $# files"
    ;;
  carries)
    symbols=$(defined_symbols "$1")
    for operation in 'hashnet::neuron::neuron(int)' 'hashnet::layer::layer(int, int)' \
      'hashnet::network::network()' 'hashnet::network::network(int, int, int, int)' \
      'hashnet::network::count_weights() const' 'hashnet::network::export_weights() const' \
      'hashnet::network::import_weights(' 'hashnet::network::feed_forward(' \
      'hashnet::network::logistic(float, float)'; do
      grep -qF " $operation" <<<"$symbols" || fail "the program lacks $operation"
    done
    [ $status -eq 0 ] && echo "ok: the program carries the component"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
exit $status
