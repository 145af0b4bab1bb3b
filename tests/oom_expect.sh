# shellcheck shell=bash
# What the out-of-memory tests accept on standard error, in one place; sourced by oom_test.sh and
# oom_threads_test.sh.
#
# The probe may run with another allocator put in front of the C library's (LD_PRELOAD), named by
# the environment variable HASHNET_TEST_ALLOCATOR: the path of tcmalloc's or jemalloc's library.
# Such an allocator may write lines of its own to standard error when a request fails (tcmalloc:
# "tcmalloc: allocation failed 16384", "tcmalloc: large alloc ... failed"), straight to the
# descriptor and before it gives the failure back, so before the component's line. The rule:
# - standard error ends with exactly "out of memory" and the platform's line end, the component's
#   line, which appears once and nowhere else (the process ends right after it, one thread
#   writes it);
# - every line before it is a whole line of that allocator's own, by its marker: "tcmalloc: "
#   anywhere in it (tcmalloc puts its source position first), "<jemalloc>: " at its start;
# - without an allocator named, nothing comes before the line.
# So nothing of the program's own can hide among the allocator's lines, and a line of the
# allocator's in any other place (after the component's, or run into it) fails too.

set -euo pipefail
# The check runs in command substitutions, which keep errexit only so.
shopt -s inherit_errexit

for tool in cmp grep head od tail tr wc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool, which the out-of-memory check needs, is missing" >&2
    exit 1
  fi
done

# Sets allocator_library and allocator_marker (an extended regular expression for grep) from
# HASHNET_TEST_ALLOCATOR, both empty where none is named; ends the test where the library is
# missing or unknown.
oom_allocator_from_environment() {
  allocator_library=${HASHNET_TEST_ALLOCATOR:-}
  allocator_marker=
  [ -n "$allocator_library" ] || return 0
  if [ ! -r "$allocator_library" ]; then
    echo "FAIL: the allocator $allocator_library is missing" >&2
    exit 1
  fi
  case "$(basename "$allocator_library")" in
    libtcmalloc*) allocator_marker='tcmalloc: ' ;;
    libjemalloc*) allocator_marker='^<jemalloc>: ' ;;
    *)
      echo "FAIL: no rule for the lines of the allocator $allocator_library" >&2
      exit 1
      ;;
  esac
}

# The command that runs "$@" with the named allocator in front, on the array `allocated_run`.
oom_with_allocator() {
  allocated_run=("$@")
  [ -z "$allocator_library" ] || allocated_run=(env "LD_PRELOAD=$allocator_library" "$@")
}

# Writes what is wrong with the standard error in FILE, or nothing where it keeps the rule; EOL
# is the line end as printf writes it ('\n', or '\r\n' for Windows).
# A step of the check that fails is a problem too, never a pass.
oom_stderr_problem() {
  local file=$1 eol=$2
  if [ ! -r "$file" ]; then
    echo "no standard error was kept ($file)"
    return 0
  fi
  local line_size size
  if ! printf "out of memory$eol" >"$file.line" || ! line_size=$(wc -c <"$file.line") ||
    ! size=$(wc -c <"$file") || ! head -c $((size > line_size ? size - line_size : 0)) "$file" \
      >"$file.before"; then
    echo "standard error could not be read ($file)"
    return 0
  fi
  if [ "$size" -lt "$line_size" ] || ! tail -c "$line_size" "$file" | cmp -s - "$file.line"; then
    echo "standard error does not end with the out-of-memory line: $(head -c 320 "$file" | od -c)"
    return 0
  fi
  # The line cannot come twice: before it there may be only the allocator's marked lines.
  if [ ! -s "$file.before" ]; then
    :
  elif [ -z "$allocator_marker" ]; then
    echo "standard error holds more than the out-of-memory line: $(head -c 320 "$file" | od -c)"
  elif [ "$(tail -c 1 "$file.before" | od -An -c | tr -d ' ')" != '\n' ]; then
    echo "the allocator's text runs into the out-of-memory line: $(head -c 320 "$file" | od -c)"
  else
    # grep's status: 0 a line not the allocator's, 1 none, anything else a failure of its own.
    local status=0
    grep -avE "$allocator_marker" "$file.before" >"$file.other" || status=$?
    if [ "$status" -eq 0 ]; then
      echo "standard error holds lines that are not the allocator's: $(head -c 320 "$file.other" | od -c)"
    elif [ "$status" -ne 1 ]; then
      echo "grep failed on standard error (status $status)"
    fi
  fi
}
