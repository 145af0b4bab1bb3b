#!/usr/bin/env bash
# Builds the Windows release zip of a build tree with cpack, unpacks it and checks what a user
# gets: exactly the program, the README with the pages it links to, and the license; the program
# stripped, with every property of the executable still in place, and writing "#" when run.
#
# Usage: package_test.sh BUILD_DIR VERSION RUNNER...
set -euo pipefail
export LC_ALL=C
build=$1
version=$2
shift 2
run=("$@")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.log")"
zip="$tmp/hashnet-$version-win32.zip"
[ -f "$zip" ] || fail "no $(basename "$zip"): $(ls "$tmp")"
mkdir "$tmp/unpacked"
(cd "$tmp/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack the zip"
top="$tmp/unpacked/hashnet-$version-win32"
contents=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
docs=$(cd "$here/../docs" && find . -type f -name '*.md' | sort | sed 's|^\./|./docs/|' | tr '\n' ' ')
[ "$contents" = "./LICENSE ./README.md ${docs}./hashnet.exe " ] || fail "the zip holds: $contents"
# Every page README links to is in the zip.
for page in $(grep -o '](docs/[^)#]*' "$top/README.md" | sed 's|^](||' | sort -u); do
  [ -f "$top/$page" ] || fail "README links to $page, which the zip lacks"
done

exe="$top/hashnet.exe"
symbols=$(i686-w64-mingw32-nm "$exe" 2>&1) || fail "nm cannot read hashnet.exe: $symbols"
grep -q 'no symbols' <<<"$symbols" || fail "hashnet.exe is not stripped"
bash "$here/pe_test.sh" "$exe" || fail "the packed executable lost a property"
status=0
(cd "$tmp" && "${run[@]}" "$exe" >"$tmp/out" 2>"$tmp/err") || status=$?
[ "$status" -eq 0 ] || fail "the packed program ended with status $status"
output=$(od -An -tx1 "$tmp/out" | tr -d ' \n')
[ "$output" = 23 ] || fail "the packed program wrote $output"
[ ! -s "$tmp/err" ] || fail "the packed program wrote to standard error: $(cat "$tmp/err")"
echo "ok: hashnet-$version-win32.zip"
