#!/usr/bin/env bash
# Builds the Linux development packages of a build tree with cpack, the Debian package and the
# archive, and takes them as a user would: the package unpacked with dpkg-deb into an empty root
# (as installing it would lay it out under /usr, the library in the multiarch folder), the
# consumer built against that root through find_package and checked; the archive must hold the
# same files, and neither may name a folder of the machine that built it. The package's fields
# say what it holds (the development files, no program) and who maintains it, with an address;
# its library carries no debug information.
#
# Usage: linux-package.sh BUILD_DIR WORK_DIR CXX INSIDE VERSION CONFIG
#   CONFIG  the build type of the tree, lower case (`noconfig` for none)
set -euo pipefail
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

for tool in dpkg dpkg-deb dpkg-architecture readelf; do
  command -v "$tool" >/dev/null || fail "no $tool (package dpkg-dev, binutils)"
done
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = hashnet-dev ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version: $(field Version)"
# Maintainer: a name and an address, `Name <user@domain>`.
maintainer_pattern='^[^<>]+ <[^@<> ]+@[^@<> ]+>$'
[[ "$(field Maintainer)" =~ $maintainer_pattern ]] ||
  fail "Maintainer has no address: $(field Maintainer)"
# The description speaks of the development files and of no program; it says it has none.
description=$(field Description)
[[ "$description" == *"development files"* ]] || fail "Description: $description"
[[ "$description" == *"holds no program"* ]] || fail "Description: $description"
[[ "$description" != *"program that"* ]] || fail "Description names a program: $description"

dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb cannot unpack $(basename "$deb")"
files=$(cd "$work/root/usr" && find . -type f | sort | tr '\n' ' ')
lib=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected="./include/hashnet/export.h ./include/hashnet/network.h ./include/hashnet/neuron.h \
./include/hashnet/version.h ./$lib/cmake/hashnet/hashnet-config-version.cmake \
./$lib/cmake/hashnet/hashnet-config.cmake ./$lib/cmake/hashnet/hashnet-targets-$config.cmake \
./$lib/cmake/hashnet/hashnet-targets.cmake ./$lib/libhashnet.a ./$lib/pkgconfig/hashnet.pc \
./share/doc/hashnet/LICENSE "
[ "$files" = "$expected" ] || fail "$(basename "$deb") holds under /usr: $files"

# The library without debug information: no .debug_ section in any of its objects.
sections=$(readelf -S -W "$work/root/usr/$lib/libhashnet.a") || fail "readelf cannot read libhashnet.a"
[[ "$sections" == *" .text"* ]] || fail "readelf shows no .text in libhashnet.a: $sections"
if [[ "$sections" == *" .debug_"* ]]; then
  fail "libhashnet.a in $(basename "$deb") carries debug information: $(grep -o ' \.debug_[a-z_]*' <<<"$sections" | sort -u | tr '\n' ' ')"
fi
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
