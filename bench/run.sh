#!/usr/bin/env bash
# Builds the benchmark in the build type users get by default (RelWithDebInfo, preset
# bench-default) and in the optimised one (Release, preset bench). In the default build it takes
# feed_forward's ratios to fann_run and to the plain reference on every topology and fann_run's
# over feed_forward's on the neuroevolution workload, each in several processes, and the square
# layer at every width from 24 to 1100 for compute's choice and each other vector kernel, all in
# interleaved rounds on one CPU (network_bench --rounds, see bench/rounds.h), under glibc's
# allocator and again under jemalloc and tcmalloc put in front of it; in both builds it
# runs the other single-thread benchmarks with 10 interleaved repetitions of Google Benchmark,
# and the thread-scaling benchmark. Where wine and the mingw-w64 compiler are at hand, it runs
# the timing driver of the Windows release build (preset bench-mingw) under wine. Then it prints
# the tables and draws the charts (bench/report.py).
#
# Usage: bench/run.sh [OUTPUT_DIR] [extra network_bench flags for Google Benchmark...]
# HASHNET_BENCH_CPU=N pins to CPU N instead of the last one this process may use.
# HASHNET_BENCH_ALLOCATORS="glibc jemalloc tcmalloc" (the default) names the allocators the rounds
# run under, any of these three; the rounds' files of glibc's are rounds-topologies.csv,
# rounds-evolution.csv and rounds-widths.csv, those of another rounds-topologies-NAME.csv,
# rounds-evolution-NAME.csv and rounds-widths-NAME.csv.
# HASHNET_BENCH_PROCESSES=N (default 3) runs the topology and evolution rounds in N processes
# under each allocator: the first process's files are named as above, the others' carry its
# number, rounds-topologies.2.csv, rounds-evolution-jemalloc.3.csv; report.py gives the median
# of the processes' figures and their spread. A small shape's ratio moves from one process to
# the next by more than the rounds of one process show.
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

# The allocators of the rounds. jemalloc's and tcmalloc's libraries (Debian's libjemalloc2 and
# libgoogle-perftools4, which scripts/install-deps.sh installs) are put in front of the C
# library's allocator with LD_PRELOAD on the benchmark process alone; glibc's runs with no
# preload at all, whatever this shell has.
read -r -a allocators <<<"${HASHNET_BENCH_ALLOCATORS:-glibc jemalloc tcmalloc}"
declare -A allocator_file=([jemalloc]=libjemalloc.so.2 [tcmalloc]=libtcmalloc.so.4)
declare -A allocator_package=([jemalloc]=libjemalloc2 [tcmalloc]=libgoogle-perftools4)
declare -A allocator_library=()
processes=${HASHNET_BENCH_PROCESSES:-3}
if ! [[ $processes =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: HASHNET_BENCH_PROCESSES=$processes: a count of processes, 1 or more" >&2
  exit 2
fi
for allocator in "${allocators[@]}"; do
  if [ "$allocator" != glibc ] && [ -z "${allocator_file[$allocator]:-}" ]; then
    echo "run.sh: no allocator $allocator; the allocators are: glibc jemalloc tcmalloc" >&2
    exit 2
  fi
done

# find_allocators BINARY: each allocator's library as the loader's cache lists it, for the ABI of
# the C library that BINARY links (so not a 32-bit copy beside it); stops where one is missing.
find_allocators() {
  local cache libc abi allocator library
  cache=$(ldconfig -p 2>/dev/null || /sbin/ldconfig -p)
  libc=$(ldd "$1" | awk '$1 == "libc.so.6" { print $3 }')
  abi=$(awk -v path="$libc" '$NF == path { print $2 }' <<<"$cache")
  for allocator in "${allocators[@]}"; do
    [ "$allocator" != glibc ] || continue
    library=$(awk -v file="${allocator_file[$allocator]}" -v abi="$abi" \
      '$1 == file && $2 == abi && !found { print $NF; found = 1 }' <<<"$cache")
    if [ -z "$library" ] || [ ! -r "$library" ]; then
      echo "run.sh: ${allocator_file[$allocator]} ($abi) is missing: install Debian's" \
        "${allocator_package[$allocator]}, or run scripts/install-deps.sh" >&2
      exit 1
    fi
    allocator_library[$allocator]=$library
  done
}

# under ALLOCATOR NAME COMMAND...: runs COMMAND (the benchmark), pinned, under ALLOCATOR; NAME
# names the run in the loader's log. The preload is set after the pinning, on the benchmark's
# process alone. A preload that the loader cannot make only warns, so the log of the libraries
# the loader initialised in that process (LD_DEBUG=libs, written aside) must name the
# allocator's, or the run fails.
under() {
  local allocator=$1 name=$2 log
  shift 2
  if [ "$allocator" = glibc ]; then
    "${pin[@]}" env -u LD_PRELOAD "$@"
    return
  fi
  log=$out/loader-$name
  rm -f "$log".*
  "${pin[@]}" env LD_PRELOAD="${allocator_library[$allocator]}" LD_DEBUG=libs \
    LD_DEBUG_OUTPUT="$log" "$@"
  if ! grep -qF "calling init: ${allocator_library[$allocator]}" "$log".*; then
    echo "run.sh: $name did not run under ${allocator_library[$allocator]}" >&2
    exit 1
  fi
  rm -f "$log".*
}

for preset in bench-default bench; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
  bin=build/$preset/bench/network_bench
  "${pin[@]}" "$bin" --benchmark_filter="$single" --benchmark_min_time=0.05 "${repeat[@]}" \
    --benchmark_out="$out/$preset.json" "$@" >/dev/null
  if [ "$preset" = bench-default ]; then
    find_allocators "$bin"
    # No process's file of an earlier run with more processes stays behind to be reported.
    rm -f "$out"/rounds-topologies*.csv "$out"/rounds-evolution*.csv
    # In each process under each allocator, the allocators taken in turn so that a change of the
    # machine's load falls on all of them: 26 topologies, 3 contenders, 21 rounds of 20 ms,
    # about 40 s; the evolution workload, 2 shapes, 2 contenders, 21 rounds of 40 ms, about 4 s.
    for ((process = 1; process <= processes; ++process)); do
      number=""
      [ "$process" -eq 1 ] || number=.$process
      for allocator in "${allocators[@]}"; do
        suffix=""
        [ "$allocator" = glibc ] || suffix=-$allocator
        under "$allocator" "topologies$suffix$number" "$bin" --rounds=topologies \
          --round_count=21 --round_ms=20 >"$out/rounds-topologies$suffix$number.csv"
        under "$allocator" "evolution$suffix$number" "$bin" --rounds=evolution \
          --round_count=21 --round_ms=40 >"$out/rounds-evolution$suffix$number.csv"
      done
    done
    # Widths, in one process under each allocator: 135 blocks of 9 widths, 7 rounds of 10 ms,
    # about 100 s a kernel.
    for allocator in "${allocators[@]}"; do
      suffix=""
      [ "$allocator" = glibc ] || suffix=-$allocator
      under "$allocator" "widths$suffix" "$bin" --rounds=widths --round_count=7 \
        --round_ms=10 --kernels=all --widths=24-1100 >"$out/rounds-widths$suffix.csv"
    done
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
