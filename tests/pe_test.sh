#!/usr/bin/env bash
# Checks the properties of the built Windows executable from the file itself: console subsystem,
# 32 MiB stack reserve with 4 KiB committed, imports from KERNEL32.dll and msvcrt.dll only (exp
# and the start-up's _fpreset among them from msvcrt.dll), and one resource, icon group 500
# holding a single 32x32 image in 256 colours. Every property is checked and each one that
# does not hold is named; a tool that is missing or cannot read the file ends the test at once.
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || fail "not a 32-bit (PE32) executable"
grep -q '^Subsystem[[:space:]]*00000003' <<<"$headers" || fail "not a console program"
grep -q '^SizeOfStackReserve[[:space:]]*0*2000000$' <<<"$headers" || fail "stack reserve is not 32 MiB"
grep -q '^SizeOfStackCommit[[:space:]]*0*1000$' <<<"$headers" || fail "stack commit is not 4 KiB"

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "imports from: $dlls"

# Each imported function as "DLL function". The network's exp is msvcrt's, not a static copy;
# _fpreset is what the double-precision start-up (CRT_fp8) calls.
imports=$(awk '/DLL Name:/ { dll = $3; next } dll && /^\t[0-9a-f]+\t/ { print dll, $3 }' <<<"$headers")
for wanted in "msvcrt.dll exp" "msvcrt.dll _fpreset"; do
  grep -qxF "$wanted" <<<"$imports" || fail "does not import ${wanted#* } from ${wanted% *}"
done

resources=$(wrestool -l "$exe")
expected_resources=$'--type=14 --name=500 [type=group_icon\n--type=3 --name=1 [type=icon'
[ "$(sed 's/ --language=[0-9]*//; s/ offset=.*//' <<<"$resources" | sort)" = "$expected_resources" ] ||
  fail "resources: $resources"

wrestool -x --type=14 --name=500 --raw "$exe" >/dev/null || fail "no icon group 500"
wrestool -x --type=group_icon --name=500 "$exe" >"$tmp/icon.ico" || fail "cannot extract the icon"
images=$(icotool -l "$tmp/icon.ico")
[ "$images" = "--icon --index=1 --width=32 --height=32 --bit-depth=8 --palette-size=256" ] ||
  fail "icon images: $images"

[ $status -eq 0 ] && echo "ok: executable properties"
exit $status
