#!/usr/bin/env bash
# Installs what is missing, then builds and tests everything:
#   native    the program, the component and every test, with the host g++; on x86-64 also the
#             kernel, evaluation and activation tests under qemu-x86_64 on processors without
#             AVX-512, FMA, AVX2 or AVX and as a SandyBridge and a Westmere (CTest's cpu.* tests,
#             in the clang build too)
#   clang     the same with clang
#   sanitize  the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      the same tests with clang under ThreadSanitizer, the threads test among them
#   valgrind  the native program and a unit test binary under memcheck
#   fuzz      the libFuzzer target for a bounded time (FUZZ_SECONDS, default 60)
#   bench     the benchmark, built and run once briefly (timings are not judged here)
#   aarch64   the native suite again for 64-bit Arm, under qemu (no sanitizers, fuzzing or bench)
#   mingw     the 32-bit Windows executable and every test again, under wine
#   mingw-default  the same in a tree configured with nothing but the toolchain file (the
#             default build type), as an embedder or packager would configure it
# Warnings are errors when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL where it is set, else one per processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
strict=()
[ -n "${CI:-}" ] && strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

build() {
  cmake --preset "$1" "${strict[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

for preset in native clang sanitize tsan; do
  echo "== $preset"
  build "$preset"
  ctest --preset "$preset" -j "$jobs"
done

echo "== valgrind"
valgrind --quiet --error-exitcode=1 --leak-check=full build/native/hashnet >/dev/null
valgrind --quiet --error-exitcode=1 --leak-check=full build/native/tests/network_test \
  --gtest_brief=1

echo "== fuzz"
build fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus"
# New inputs go to the scratch folder; the committed seeds are only read.
build/fuzz/fuzz/network_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=512 \
  -rss_limit_mb=2048 -print_final_stats=1 "$scratch/corpus" fuzz/corpus 2>&1 | tail -n 8

echo "== bench"
build bench
build/bench/bench/network_bench --benchmark_min_time=0.001 --benchmark_filter='/topology:[0-2]$' \
  >"$scratch/bench.log" 2>&1 || { cat "$scratch/bench.log"; exit 1; }
build/bench/bench/network_bench --rounds=topologies --round_count=1 --round_ms=1 \
  >"$scratch/bench.log" 2>&1 || { cat "$scratch/bench.log"; exit 1; }
build/bench/bench/network_bench --rounds=widths --round_count=2 --round_ms=1 --kernels=all \
  --widths=24-40 >"$scratch/bench.log" 2>&1 || { cat "$scratch/bench.log"; exit 1; }
build/bench/bench/timing_driver 1 1 >"$scratch/bench.log" 2>&1 || { cat "$scratch/bench.log"; exit 1; }
echo "benchmark ran"

echo "== aarch64"
build aarch64
ctest --preset aarch64 -j "$jobs"

echo "== mingw"
build mingw
ctest --preset mingw -j "$jobs"

echo "== mingw-default"
cmake -S . -B build/mingw-default -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  "${strict[@]}" >/dev/null
cmake --build build/mingw-default -j "$jobs"
(cd build/mingw-default && ctest -j "$jobs" --output-on-failure --no-tests=error)
