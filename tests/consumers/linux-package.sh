#!/usr/bin/env bash
# Builds the Linux development packages of a build tree with cpack, the Debian package and the
# archive, and takes them as a user would: the package unpacked with dpkg-deb into an empty root
# (as installing it would lay it out under /usr), the consumer built against that root through
# find_package and checked; the archive must hold the same files, and neither may name a folder
# of the machine that built it.
#
# Usage: linux-package.sh BUILD_DIR WORK_DIR CXX INSIDE VERSION CONFIG
#   CONFIG  the build type of the tree, lower case (`noconfig` for none)
set -u
build=$1
work=$2
cxx=$3
inside=$4
version=$5
config=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/cpack" "$work/root" "$work/archive"
cpack --config "$build/CPackConfig-dev.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -n 20 "$work/cpack.log")"
deb="$work/cpack/hashnet-dev_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/cpack")"
tgz=$(find "$work/cpack" -maxdepth 1 -name "hashnet-$version-*-dev.tar.gz")
[ -n "$tgz" ] || fail "no hashnet-$version-*-dev.tar.gz: $(ls "$work/cpack")"

[ "$(dpkg-deb -f "$deb" Package)" = hashnet-dev ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version: $(dpkg-deb -f "$deb" Version)"
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb cannot unpack $(basename "$deb")"
files=$(cd "$work/root/usr" && find . -type f | sort | tr '\n' ' ')
expected="./include/hashnet/export.h ./include/hashnet/network.h ./include/hashnet/neuron.h \
./include/hashnet/version.h ./lib/cmake/hashnet/hashnet-config-version.cmake \
./lib/cmake/hashnet/hashnet-config.cmake ./lib/cmake/hashnet/hashnet-targets-$config.cmake \
./lib/cmake/hashnet/hashnet-targets.cmake ./lib/libhashnet.a ./lib/pkgconfig/hashnet.pc \
./share/doc/hashnet/LICENSE "
[ "$files" = "$expected" ] || fail "$(basename "$deb") holds under /usr: $files"
[ -z "$(cd "$work/root" && find . -type f -not -path './usr/*')" ] ||
  fail "$(basename "$deb") holds files outside /usr"

source_dir=$(cd "$here/../.." && pwd)
if grep -rlF -e "$source_dir" -e "$(cd "$build" && pwd)" "$work/root" >"$work/paths"; then
  fail "$(basename "$deb") names the build machine's folders: $(tr '\n' ' ' <"$work/paths")"
fi

(cd "$work/archive" && tar xzf "$tgz") || fail "cannot unpack $(basename "$tgz")"
top="$work/archive/$(basename "$tgz" .tar.gz)"
archived=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
[ "$archived" = "$files" ] || fail "$(basename "$tgz") holds $archived"
echo "ok: $(basename "$deb") and $(basename "$tgz") hold the development files"

cmake -S "$here/find-package" -B "$work/consumer" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$work/root/usr" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  fail "consumer of the unpacked package: $(tail -n 20 "$work/consumer.log")"
exec bash "$here/check.sh" "$inside" "$work/consumer/consumer" native
