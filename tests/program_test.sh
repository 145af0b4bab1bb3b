#!/usr/bin/env bash
# Runs the program as a user would, in one situation, and checks what it leaves behind: standard
# output exactly the one byte "#" (where it can be read), exit status 0, standard error empty.
#
# Usage: program_test.sh SITUATION PLATFORM [RUNNER...] PROGRAM
# PLATFORM is `native` (no RUNNER), `wine` (RUNNER is cmake/wine-run.sh) or `qemu` (RUNNER is
# the emulator with its options).
set -euo pipefail
situation=$1
platform=$2
shift 2
run=("$@")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

fail() {
  echo "FAIL [$situation]: $*" >&2
  exit 1
}

# Runs a command and keeps its exit status in `status` for the checks, rather than ending here.
status=0
try() {
  status=0
  "$@" || status=$?
}

# expect STATUS [OUTPUT_FILE]: the status, an empty err file, and OUTPUT_FILE holding "#" alone.
expect() {
  [ "$1" -eq 0 ] || fail "exit status $1"
  [ ! -s err ] || fail "standard error holds: $(head -c 300 err)"
  if [ $# -ge 2 ]; then
    [ "$(stat -c %s "$2")" -eq 1 ] || fail "standard output holds $(od -An -tx1 "$2" | head -c 300)"
    [ "$(od -An -tx1 "$2" | tr -d ' \n')" = 23 ] || fail "standard output holds $(od -An -tx1 "$2")"
  fi
  echo "ok [$situation]"
}

case "$situation" in
  stdout_to_file)
    try "${run[@]}" >out 2>err
    expect "$status" out
    ;;
  many_arguments)
    # Files for wildcard patterns to match, had anything expanded them.
    touch a.txt b.txt c.dat
    args=('*' '*.txt' '?.dat' '[a-c]*' '"quoted words"' '--help' '-' '/?' '' ' ' '%PATH%' '$HOME')
    for i in $(seq 1 200); do args+=("argument-$i"); done
    try "${run[@]}" "${args[@]}" >out 2>err
    expect "$status" out
    ;;
  stdout_to_pipe)
    # The reader sees "#" and then the end of its input, or cat would not finish.
    # The program's status, and cat's where the program succeeded (pipefail).
    status=0
    "${run[@]}" 2>err | cat >out || status=$?
    expect "$status" out
    ;;
  stdin_closed)
    try "${run[@]}" <&- >out 2>err
    expect "$status" out
    ;;
  stdin_at_end)
    try "${run[@]}" </dev/null >out 2>err
    expect "$status" out
    ;;
  stdin_never_delivers)
    # A FIFO held open for writing by this shell never reaches its end: a program that read it
    # would wait here until the timeout.
    mkfifo fifo
    exec 3<>fifo
    try timeout 30 "${run[@]}" <&3 >out 2>err
    exec 3>&-
    [ "$status" -ne 124 ] || fail "the program waited for standard input"
    expect "$status" out
    ;;
  stdout_closed)
    try "${run[@]}" >&- 2>err
    expect "$status"
    ;;
  stdout_full)
    try "${run[@]}" >/dev/full 2>err
    expect "$status"
    ;;
  broken_pipe)
    # Standard output is a pipe whose read end is closed before the program starts, and SIGPIPE
    # has its default action: the write fails and the program must still end with status 0.
    try perl -e 'pipe(my $r, my $w) or die "pipe: $!";
             close $r;
             open(STDOUT, ">&", $w) or die "dup: $!";
             close $w;
             $SIG{PIPE} = "DEFAULT";
             exec { $ARGV[0] } @ARGV or die "exec: $!"' -- "${run[@]}" 2>err
    expect "$status"
    ;;
  other_environment)
    try env LANG=C.UTF-8 LC_ALL=C TERM=dumb COLUMNS=3 POSIXLY_CORRECT=1 \
      IFS=, TZ=Pacific/Kiritimati "${run[@]}" >out 2>err
    expect "$status" out
    ;;
  empty_environment)
    if [ "$platform" = wine ]; then
      # Wine needs to find itself and its prefix; the program gets nothing else.
      try env -i PATH="$PATH" HOME="$HOME" ${WINEPREFIX:+WINEPREFIX="$WINEPREFIX"} \
        "${run[@]}" >out 2>err
    else
      # qemu, started by its full path, hands the program its own (empty) environment.
      try env -i "${run[@]}" >out 2>err
    fi
    expect "$status" out
    ;;
  *)
    fail "unknown situation"
    ;;
esac
