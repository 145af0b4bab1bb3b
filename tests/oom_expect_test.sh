#!/usr/bin/env bash
# The rule of oom_expect.sh on standard errors written out by hand: what it must accept and what
# it must refuse, with no allocator named, with tcmalloc's and with jemalloc's.
set -euo pipefail
# shellcheck source=oom_expect.sh
source "$(dirname "${BASH_SOURCE[0]}")/oom_expect.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Stand-ins for the libraries: the rule reads only their names, and that they are there.
touch "$tmp/libtcmalloc.so.4" "$tmp/libjemalloc.so.2"

failures=0
# check VERDICT ALLOCATOR EOL TEXT: TEXT (printf's format) as standard error, with ALLOCATOR
# (tcmalloc, jemalloc or -) named, must be accepted (ok) or refused (refused).
check() {
  local verdict=$1 allocator=$2 eol=$3 text=$4
  case "$allocator" in
    tcmalloc) HASHNET_TEST_ALLOCATOR=$tmp/libtcmalloc.so.4 ;;
    jemalloc) HASHNET_TEST_ALLOCATOR=$tmp/libjemalloc.so.2 ;;
    *) HASHNET_TEST_ALLOCATOR= ;;
  esac
  oom_allocator_from_environment
  # shellcheck disable=SC2059 # the text is a format, for its line ends
  printf "$text" >"$tmp/err"
  local problem
  problem=$(oom_stderr_problem "$tmp/err" "$eol")
  local got=ok
  [ -z "$problem" ] || got=refused
  if [ "$got" != "$verdict" ]; then
    echo "FAIL: '$text' with ${allocator}: $got, not $verdict ($problem)" >&2
    failures=$((failures + 1))
  fi
}

tc='src/central_freelist.cc:330] tcmalloc: allocation failed 16384 \n'
large='tcmalloc: large alloc 1600000000 bytes == (nil) @  0x7f 0x55\n'
je='<jemalloc>: Error in mmap(): err: 12\n'
# The component's line alone, under every allocator and on both line ends.
check ok - '\n' 'out of memory\n'
check ok tcmalloc '\n' 'out of memory\n'
check ok jemalloc '\n' 'out of memory\n'
check ok - '\r\n' 'out of memory\r\n'
# The allocator's own whole lines before it.
check ok tcmalloc '\n' "${tc}out of memory\n"
check ok tcmalloc '\n' "${large}${tc}out of memory\n"
check ok jemalloc '\n' "${je}out of memory\n"
# Nothing, or not the line, or not only at the end.
check refused - '\n' ''
check refused - '\n' 'out of memory'
check refused - '\n' 'out of memory\r\n'
check refused - '\r\n' 'out of memory\n'
check refused - '\n' 'out of memory\nout of memory\n'
check refused tcmalloc '\n' 'out of memory\nout of memory\n'
check refused tcmalloc '\n' "out of memory\n${tc}"
check refused - '\n' 'out of memory!\n'
# Lines of an allocator where none is named, or of another allocator than the one named.
check refused - '\n' "${tc}out of memory\n"
check refused jemalloc '\n' "${tc}out of memory\n"
check refused tcmalloc '\n' "${je}out of memory\n"
# Anything of the program's own among the allocator's lines, or run into the component's line.
check refused tcmalloc '\n' "${tc}terminate called after throwing\nout of memory\n"
check refused tcmalloc '\n' "allocated 16\n${tc}out of memory\n"
check refused tcmalloc '\n' 'tcmalloc: allocation failed 16384 out of memory\n'
check refused jemalloc '\n' 'a line <jemalloc>: of the program\nout of memory\n'

# A library that is not there ends the test.
status=0
(HASHNET_TEST_ALLOCATOR=$tmp/libtcmalloc.so.0 oom_allocator_from_environment) 2>/dev/null ||
  status=$?
[ "$status" -ne 0 ] || { echo "FAIL: a missing allocator library was accepted" >&2; exit 1; }

[ "$failures" -eq 0 ] || exit 1
echo "ok: the out-of-memory rule"
