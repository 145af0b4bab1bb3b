#!/usr/bin/env bash
# Checks the version macros at versions other than the project's own: version.h is copied with
# its three numbers replaced, and a program that compares every macro with what it must be for
# those numbers is compiled. A minor or a patch of 0, as in x.0.0, would hide a wrong factor.
#
# Usage: version_macro_test.sh CXX VERSION_H WORK_DIR
set -euo pipefail
cxx=$1
header=$2
work=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v "$cxx" >/dev/null || fail "no compiler $cxx"
[ -f "$header" ] || fail "no $header"

# major minor patch HASHNET_VERSION
cases=(
  "3 4 5 30405"
  "0 0 1 1"
  "12 34 56 123456"
  "1 99 0 19900"
)
rm -rf "$work"
for c in "${cases[@]}"; do
  read -r major minor patch number <<<"$c"
  dir="$work/$major.$minor.$patch"
  mkdir -p "$dir/hashnet"
  sed -E -e "s/^(#define HASHNET_VERSION_MAJOR) [0-9]+$/\1 $major/" \
    -e "s/^(#define HASHNET_VERSION_MINOR) [0-9]+$/\1 $minor/" \
    -e "s/^(#define HASHNET_VERSION_PATCH) [0-9]+$/\1 $patch/" "$header" >"$dir/hashnet/version.h"
  for line in "MAJOR $major" "MINOR $minor" "PATCH $patch"; do
    grep -qx "#define HASHNET_VERSION_$line" "$dir/hashnet/version.h" ||
      fail "version.h has no line \"#define HASHNET_VERSION_${line% *} <number>\" to replace"
  done
  cat >"$dir/version_macros.cpp" <<PROGRAM
#include "hashnet/version.h"

constexpr bool same_text(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || same_text(a + 1, b + 1));
}
static_assert(HASHNET_VERSION_MAJOR == $major, "HASHNET_VERSION_MAJOR");
static_assert(HASHNET_VERSION_MINOR == $minor, "HASHNET_VERSION_MINOR");
static_assert(HASHNET_VERSION_PATCH == $patch, "HASHNET_VERSION_PATCH");
static_assert(HASHNET_VERSION == $number, "HASHNET_VERSION of $major.$minor.$patch is $number");
static_assert(same_text(HASHNET_VERSION_STRING, "$major.$minor.$patch"),
              "HASHNET_VERSION_STRING of $major.$minor.$patch");
PROGRAM
  "$cxx" -std=c++11 -fsyntax-only -I"$dir" "$dir/version_macros.cpp" >"$dir/log" 2>&1 ||
    fail "$major.$minor.$patch: $(cat "$dir/log")"
done
echo "ok: the version macros of ${#cases[@]} versions"
