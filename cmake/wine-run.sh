#!/usr/bin/env bash
# Runs a Windows program under wine with wine's own diagnostics off. The first call prepares the
# wine prefix (under a lock, so parallel tests wait for one another) so that wine's first-run
# messages never mix with the program's own output. `wine-run.sh --prepare` only prepares.
# The prefix is WINEPREFIX where it is set (a build tree's tests set their own), else wine's default.
set -euo pipefail

export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would want to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
prefix="${WINEPREFIX:-$HOME/.wine}"

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$prefix.lock"
fi

# One wine server for the prefix, kept for two minutes after its last program ends. Left to
# itself, the server quits as soon as the prefix's last program has ended, and a program that
# starts just then (parallel tests start and end all the time) can reach it while it is closing:
# wine then writes "wine client error:0: recvmsg: Connection reset by peer" to the program's
# standard error and fails it. A new server's first program starts wine's own background
# processes, which live as long as the server and keep that program's standard output and error
# open; so a program with nothing attached starts them, and not a caller's, whose reader would
# wait two minutes for the end of its output. Under the lock, so that no caller's program comes
# first; where a server already runs, this returns at once.
(
  flock 9
  if wineserver -p120 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

if [ "${1:-}" = "--prepare" ]; then
  [ -f "$prefix/system.reg" ] || { echo "wine-run: could not prepare $prefix" >&2; exit 1; }
  exit 0
fi
exec wine "$@"
