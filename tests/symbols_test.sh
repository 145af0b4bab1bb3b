#!/usr/bin/env bash
# Checks the project's own symbols in its built files.
#
# Usage: symbols_test.sh no-state NM FILE...   no object or library of the project's own defines
#                                              data, bss or thread-local storage (constants go to
#                                              read-only data and are not listed)
#        symbols_test.sh carries NM PROGRAM    the program holds every operation of the component
set -u
mode=$1
nm=$2
shift 2
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

case "$mode" in
  no-state)
    for file in "$@"; do
      # b, d: (thread-local) bss and data. Left out: section names (.bss, .data), which name no
      # object, and the standard streams' own initialiser that <iostream> puts in every unit.
      state=$("$nm" -C --defined-only "$file" | grep -E ' [bBdD] ' | grep -vE ' [bBdD] \.' |
        grep -v ' std::__ioinit$')
      [ -z "$state" ] || fail "$(basename "$file") keeps state: $state"
    done
    [ $status -eq 0 ] && echo "ok: no state of the project's own in $# files"
    ;;
  carries)
    symbols=$("$nm" -C --defined-only "$1")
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
