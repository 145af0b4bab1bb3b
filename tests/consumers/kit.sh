#!/usr/bin/env bash
# Builds the Windows development kit of a build tree with cpack and unpacks it as a user would,
# then checks what it holds: exactly the public headers, the library, the CMake package, the
# pkg-config file and the licence, with no path of the machine that built it (the kit must work
# wherever it is unpacked). The consumer tests then build against the unpacked kit.
#
# Usage: kit.sh BUILD_DIR NAME DEST CONFIG
#   NAME    the zip's name without .zip; unpacks DEST/NAME
#   CONFIG  the build type the tree was built in, lower case (`noconfig` for none), which names
#           the CMake package's per-configuration file
set -euo pipefail
build=$1
name=$2
dest=$3
config=$4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$dest"
mkdir -p "$dest/cpack"
cpack --config "$build/CPackConfig-dev.cmake" -B "$dest/cpack" >"$dest/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$dest/cpack.log")"
zip="$dest/cpack/$name.zip"
[ -f "$zip" ] || fail "no $name.zip: $(ls "$dest/cpack")"
(cd "$dest" && cmake -E tar xf "$zip") || fail "cannot unpack $name.zip"
[ -d "$dest/$name" ] || fail "$name.zip does not unpack into $name/: $(ls "$dest")"

contents=$(cd "$dest/$name" && find . -type f | sort | tr '\n' ' ')
expected="./include/hashnet/export.h ./include/hashnet/network.h ./include/hashnet/neuron.h \
./include/hashnet/version.h \
./lib/cmake/hashnet/hashnet-config-version.cmake ./lib/cmake/hashnet/hashnet-config.cmake \
./lib/cmake/hashnet/hashnet-targets-$config.cmake ./lib/cmake/hashnet/hashnet-targets.cmake \
./lib/libhashnet.a ./lib/pkgconfig/hashnet.pc ./share/doc/hashnet/LICENSE "
[ "$contents" = "$expected" ] || fail "$name.zip holds: $contents"

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# grep's status: 0 where a file names a folder, 1 where none does, 2 where it could not read.
found=0
grep -rlF -e "$source_dir" -e "$(cd "$build" && pwd)" "$dest/$name" >"$dest/paths" || found=$?
[ "$found" -ne 0 ] || fail "the kit names the build machine's folders: $(tr '\n' ' ' <"$dest/paths")"
[ "$found" -eq 1 ] || fail "cannot search the unpacked kit (grep: status $found)"
echo "ok: $name.zip"
