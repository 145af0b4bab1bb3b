#!/usr/bin/env bash
# Builds and installs the component as a shared library (BUILD_SHARED_LIBS=ON), checks its
# SONAME and its whole dynamic symbol table, then builds the consumer against the install
# through find_package and through pkg-config and checks both against the inside build.
#
# Usage: shared-library.sh SOURCE_DIR WORK_DIR CXX INSIDE MAJOR_VERSION
set -euo pipefail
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

for tool in nm readelf ldd; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's packages binutils, libc-bin)"
done

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake -S "$source_dir" -B "$work/build" -DBUILD_SHARED_LIBS=ON -DHASHNET_BUILD_TESTS=OFF \
  -DHASHNET_BUILD_PROGRAM=OFF -DCMAKE_CXX_COMPILER="$cxx" >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/build.log" 2>&1 &&
  cmake --install "$work/build" --prefix "$prefix" --component development >>"$work/build.log" 2>&1 ||
  fail "shared build: $(tail -n 20 "$work/build.log")"

libraries=$(find "$prefix" -name "libhashnet.so.*.*.*" -type f)
[ -n "$libraries" ] || fail "no libhashnet.so.<version> installed: $(cd "$prefix" && find . | tr '\n' ' ')"
[ "$(wc -l <<<"$libraries")" -eq 1 ] || fail "more than one libhashnet.so.<version>: $libraries"
library=$libraries
[ -z "$(find "$prefix" -name 'libhashnet.a')" ] || fail "the shared install holds libhashnet.a"
dynamic=$(readelf -d "$library") || fail "readelf cannot read $library"
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libhashnet.so.$major" ] || fail "SONAME is '$soname', not libhashnet.so.$major"

# Every defined dynamic symbol, of every kind (text, weak, data, unique...), demangled, with its
# kind: the member functions that include/hashnet/ declares for neuron, layer and network, and
# nothing else. build_layers, which the constructors run, is a member of network like the rest
# and exported with it. Not exported: the component's own functions, and the copies of
# std::vector's and the standard library's other templates that the component instantiates
# (src/net/exports.map); the defaulted and inline members are hidden, as each user compiles its
# own. A constructor's two ELF symbols (complete and base object) demangle to one name.
expected="T hashnet::layer::layer(hashnet::layer const&)
T hashnet::layer::layer(int, int)
T hashnet::layer::operator=(hashnet::layer const&)
T hashnet::network::build_layers()
T hashnet::network::count_weights() const
T hashnet::network::export_weights() const
T hashnet::network::feed_forward(std::vector<float, std::allocator<float> > const&) const
T hashnet::network::import_weights(std::vector<float, std::allocator<float> > const&)
T hashnet::network::logistic(float, float)
T hashnet::network::network()
T hashnet::network::network(hashnet::network const&)
T hashnet::network::network(int, int, int, int)
T hashnet::network::operator=(hashnet::network const&)
T hashnet::neuron::neuron(hashnet::neuron const&)
T hashnet::neuron::neuron(int)
T hashnet::neuron::operator=(hashnet::neuron const&)"
table=$(nm -D -C --defined-only "$library") || fail "nm cannot read $library"
# nm's lines are `VALUE KIND NAME`, the name with spaces of its own.
exported=$(sed -E 's/^[0-9a-fA-F]* *([A-Za-z]) (.*)$/\1 \2/' <<<"$table" | LC_ALL=C sort -u)
[ -n "$exported" ] || fail "$library exports no symbol at all"
expected=$(LC_ALL=C sort <<<"$expected")
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$exported"))
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$exported"))
[ -z "$extra" ] || fail "the library exports more than its API:
$extra"
[ -z "$missing" ] || fail "the library does not export:
$missing"
echo "ok: $soname exports the $(wc -l <<<"$expected") member functions of the public types alone"

cmake -S "$here/find-package" -B "$work/find-package" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/find-package.log" 2>&1 &&
  cmake --build "$work/find-package" >>"$work/find-package.log" 2>&1 ||
  fail "find_package consumer: $(tail -n 20 "$work/find-package.log")"
loaded=$(ldd "$work/find-package/consumer") || fail "ldd cannot read the find_package consumer"
grep -qF "$prefix" <<<"$loaded" ||
  fail "the find_package consumer does not load the installed libhashnet.so: $loaded"
bash "$here/check.sh" "$inside" "$work/find-package/consumer" native

# Through pkg-config: the program finds the library as an installed one would be found.
LD_LIBRARY_PATH="$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  bash "$here/pkg-config.sh" "$prefix" "$cxx" "$inside" "$work/pkg-config"
echo "ok: the shared library serves find_package and pkg-config consumers"
