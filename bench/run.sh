#!/usr/bin/env bash
# Builds the benchmark in the build type users get by default (RelWithDebInfo, preset
# bench-default) and in the optimised one (Release, preset bench). In the default build it takes
# feed_forward's ratios to fann_run and to the plain reference on every topology, and the square
# layer at every width from 24 to 1100 for compute's choice and each other vector kernel, both in
# interleaved rounds on one CPU (network_bench --rounds, see bench/rounds.h); in both builds it
# runs the other single-thread benchmarks with 10 interleaved repetitions of Google Benchmark,
# and the thread-scaling benchmark. Where wine and the mingw-w64 compiler are at hand, it runs
# the timing driver of the Windows release build (preset bench-mingw) under wine. Then it prints
# the tables and draws the charts (bench/report.py).
#
# Usage: bench/run.sh [OUTPUT_DIR] [extra network_bench flags for Google Benchmark...]
# HASHNET_BENCH_CPU=N pins to CPU N instead of the last one this process may use.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench-results}
shift || true
mkdir -p "$out"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Single-thread benchmarks run on one CPU this process may use (the last of its affinity set),
# unpinned where that set cannot be read; the thread-scaling benchmark is never pinned.
cpu=${HASHNET_BENCH_CPU:-$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))' 2>/dev/null || true)}
pin=()
if [ -n "$cpu" ] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
single='^(feed_forward|reference_feed_forward|fann_run|construct|fann_construct|rand_calls|count_weights|export_weights|import_weights|memcpy_weights)/'
repeat=(--benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
        --benchmark_out_format=json)

for preset in bench-default bench; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
  bin=build/$preset/bench/network_bench
  "${pin[@]}" "$bin" --benchmark_filter="$single" --benchmark_min_time=0.05 "${repeat[@]}" \
    --benchmark_out="$out/$preset.json" "$@" >/dev/null
  if [ "$preset" = bench-default ]; then
    # 26 topologies, 3 contenders, 21 rounds of 20 ms: about 40 s. Widths: 135 blocks of 9
    # widths, 7 rounds of 10 ms, about 100 s a kernel.
    "${pin[@]}" "$bin" --rounds=topologies --round_count=21 --round_ms=20 \
      >"$out/rounds-topologies.csv"
    "${pin[@]}" "$bin" --rounds=widths --round_count=7 --round_ms=10 --kernels=all \
      --widths=24-1100 >"$out/rounds-widths.csv"
    "${pin[@]}" "$bin" --benchmark_filter='^narrow_layer_kernel/' --benchmark_min_time=0.02 \
      --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
      --benchmark_out_format=json --benchmark_out="$out/$preset-narrow.json" "$@" >/dev/null
  fi
  "$bin" --benchmark_filter='^feed_forward_threads/' --benchmark_min_time=0.1 "${repeat[@]}" \
    --benchmark_out="$out/$preset-threads.json" "$@" >/dev/null
done

rm -f "$out/windows.md"
if command -v i686-w64-mingw32-g++-win32 >/dev/null && command -v wine >/dev/null; then
  cmake --preset bench-mingw >/dev/null
  cmake --build --preset bench-mingw -j "$jobs" --target timing_driver >/dev/null
  WINEPREFIX="$PWD/build/bench-mingw/wineprefix" cmake/wine-run.sh \
    build/bench-mingw/bench/timing_driver.exe 11 >"$out/windows.md"
fi

python3 bench/report.py "$out"
