#!/usr/bin/env bash
# Builds and installs the component as a shared library (BUILD_SHARED_LIBS=ON), checks its
# SONAME and that it exports the public API alone, then builds the consumer against the install
# through find_package and through pkg-config and checks both against the inside build.
#
# Usage: shared-library.sh SOURCE_DIR WORK_DIR CXX INSIDE MAJOR_VERSION
set -u
source_dir=$1
work=$2
cxx=$3
inside=$4
major=$5
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake -S "$source_dir" -B "$work/build" -DBUILD_SHARED_LIBS=ON -DHASHNET_BUILD_TESTS=OFF \
  -DHASHNET_BUILD_PROGRAM=OFF -DCMAKE_CXX_COMPILER="$cxx" >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/build.log" 2>&1 &&
  cmake --install "$work/build" --prefix "$prefix" --component development >>"$work/build.log" 2>&1 ||
  fail "shared build: $(tail -n 20 "$work/build.log")"

library=$(find "$prefix" -name "libhashnet.so.*.*.*" -type f)
[ -n "$library" ] || fail "no libhashnet.so.<version> installed: $(cd "$prefix" && find . | tr '\n' ' ')"
[ -z "$(find "$prefix" -name 'libhashnet.a')" ] || fail "the shared install holds libhashnet.a"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libhashnet.so.$major" ] || fail "SONAME is '$soname', not libhashnet.so.$major"

# Exported: the component's types and their members, and the weak copies of the standard
# library's templates that they instantiate. Nothing else, in particular no internal function.
exported=$(nm -D -C --defined-only "$library" | awk '$2 !~ /^[WVuv]$/ { $1 = ""; $2 = ""; print }' |
  sed 's/^ *//')
others=$(grep -vE '^(hashnet::(neuron|layer|network)::|typeinfo|vtable)' <<<"$exported")
[ -z "$others" ] || fail "the library exports more than its API: $others"
for operation in 'hashnet::network::feed_forward(' 'hashnet::network::logistic(float, float)' \
  'hashnet::neuron::neuron(int)' 'hashnet::layer::layer(int, int)'; do
  grep -qF "$operation" <<<"$exported" || fail "the library does not export $operation"
done
echo "ok: $soname exports the public API alone"

cmake -S "$here/find-package" -B "$work/find-package" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/find-package.log" 2>&1 &&
  cmake --build "$work/find-package" >>"$work/find-package.log" 2>&1 ||
  fail "find_package consumer: $(tail -n 20 "$work/find-package.log")"
ldd "$work/find-package/consumer" | grep -qF "$prefix" ||
  fail "the find_package consumer does not load the installed libhashnet.so"
bash "$here/check.sh" "$inside" "$work/find-package/consumer" native || exit 1

# Through pkg-config: the program finds the library as an installed one would be found.
LD_LIBRARY_PATH="$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  bash "$here/pkg-config.sh" "$prefix" "$cxx" "$inside" "$work/pkg-config" || exit 1
echo "ok: the shared library serves find_package and pkg-config consumers"
