#!/usr/bin/env bash
# Installs what is missing, then builds and tests everything, stage by stage:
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
#   s390x     the same for IBM Z, the big-endian platform, under qemu
#   riscv64   the same for 64-bit RISC-V, under qemu
#   mingw     the 32-bit Windows executable and every test again, under wine
#   mingw-default  the same in a tree configured with nothing but the toolchain file (the
#             default build type), as an embedder or packager would configure it
# scripts/test.sh STAGE... runs only the stages named, in the order above. Each stage opens with
# `== STAGE (at M:SS)` and closes with `== STAGE passed in N s`, or with `== STAGE FAILED`, the
# time counted from the script's start; a configuration shows CMake's findings and the project's
# own messages, and its whole output where it fails; the fuzzer shows its progress every few
# seconds, the benchmark each step as it starts.
# Warnings are errors when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(native clang sanitize tsan valgrind fuzz bench aarch64 s390x riscv64 mingw mingw-default)
selected=("${stages[@]}")
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [[ " ${stages[*]} " == *" $name "* ]] ||
      { echo "test.sh: no stage $name; the stages are: ${stages[*]}" >&2; exit 2; }
  done
  selected=("$@")
fi
wanted() { [[ " ${selected[*]} " == *" $1 "* ]]; }

bash scripts/install-deps.sh

# Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL where it is set, else one per processor.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
strict=()
[ -n "${CI:-}" ] && strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

scratch=$(mktemp -d)
started=$SECONDS
stage_name=""
stage_started=0

# The time since the script started, as M:SS.
clock() {
  local t=$((SECONDS - started))
  printf '%d:%02d' $((t / 60)) $((t % 60))
}

# stage NAME: closes the stage before and opens NAME.
stage() {
  end_stage
  stage_name=$1
  stage_started=$SECONDS
  echo "== $stage_name (at $(clock))"
}

end_stage() {
  [ -n "$stage_name" ] || return 0
  echo "== $stage_name passed in $((SECONDS - stage_started)) s (at $(clock))"
  stage_name=""
}

# Whatever ends the script: the stage it ended in, and the status.
finish() {
  local status=$?
  rm -rf "$scratch"
  if [ $status -ne 0 ]; then
    [ -z "$stage_name" ] ||
      echo "== $stage_name FAILED after $((SECONDS - stage_started)) s (at $(clock))" >&2
    echo "== test.sh failed, status $status" >&2
  else
    end_stage
    echo "== all stages passed: ${selected[*]} (in $(clock))"
  fi
  exit $status
}
trap finish EXIT

# configure CMAKE_ARGS...: runs CMake's configuration with its output kept aside; shows what it
# found and the project's own messages, without the routine steps, and all of it where it fails.
configure() {
  local log=$scratch/configure.log status=0
  cmake "$@" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    cat "$log" >&2
    echo "configuration failed, status $status: cmake $*" >&2
    return $status
  fi
  # The preset's variables (indented lines under `Preset ... variables:`) and CMake's routine
  # checks left out.
  awk '/^Preset .*variables:$/ { preset = 1; next }
       preset && ($0 == "" || /^  /) { next }
       { preset = 0 }
       /^-- (Detecting|Check for working|Performing Test|Looking for|Configuring done|Generating done)/ { next }
       $0 == "" && (blank || !shown) { next }
       { blank = ($0 == ""); shown = 1; print "   " $0 }' "$log"
}

build() {
  configure --preset "$1" "${strict[@]}"
  cmake --build --preset "$1" -j "$jobs"
}

# step NAME COMMAND...: one named step whose output is kept aside and shown where it fails.
step() {
  local name=$1 log=$scratch/step.log status=0 step_started=$SECONDS
  shift
  echo "-- $name"
  "$@" >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    cat "$log" >&2
    echo "-- $name failed, status $status" >&2
    return $status
  fi
  echo "   done in $((SECONDS - step_started)) s"
}

# libFuzzer's output as it comes, but of its status lines (`#RUNS<tab>NEW cov: ...`, each with
# the indented lines under it) only the first, the last and one every FUZZ_PROGRESS_SECONDS
# (default 10): the rest are the hundreds of inputs of its first seconds. A status line held back
# comes out before any other line, so that a finding follows the fuzzer's last state. The
# dictionary it recommends at the end is counted, not shown.
fuzz_progress() {
  local line held="" shown_at=$((SECONDS - 3600)) every=${FUZZ_PROGRESS_SECONDS:-10} showing=0
  local status_line=$'^#[0-9]+\t' under_status=$'^\t' in_dictionary=0 entries=0
  while IFS= read -r line; do
    if [ $in_dictionary -eq 1 ]; then
      if [[ $line == "###### End of recommended dictionary."* ]]; then
        echo "(its recommended dictionary: $entries entries, left out)"
        in_dictionary=0
      else
        entries=$((entries + 1))
      fi
    elif [[ $line == "###### Recommended dictionary."* ]]; then
      [ -z "$held" ] || echo "$held"
      held=""
      in_dictionary=1
    elif [[ $line =~ $status_line ]]; then
      if [[ $line == *DONE* ]] || ((SECONDS - shown_at >= every)); then
        echo "$line"
        held=""
        shown_at=$SECONDS
        showing=1
      else
        held=$line
        showing=0
      fi
    elif [[ $line =~ $under_status ]]; then
      [ $showing -eq 0 ] || echo "$line"
    else
      [ -z "$held" ] || echo "$held"
      held=""
      showing=0
      echo "$line"
    fi
  done
  [ -z "$held" ] || echo "$held"
}

# Each tree's stage runs the configure, build and test presets of its name, as `cmake --workflow
# --preset NAME` does; the stage keeps its own steps so that the configuration is reported as
# configure() reports it and takes CI's -DCMAKE_COMPILE_WARNING_AS_ERROR=ON, which a workflow
# cannot be given.
for preset in native clang sanitize tsan; do
  wanted "$preset" || continue
  stage "$preset"
  build "$preset"
  ctest --preset "$preset" -j "$jobs"
done

if wanted valgrind; then
  stage valgrind
  # The native tree's programs: built here where the native stage does not run.
  if ! wanted native; then build native; fi
  step "the program under memcheck" \
    valgrind --quiet --error-exitcode=1 --leak-check=full build/native/hashnet
  step "network_test under memcheck" \
    valgrind --quiet --error-exitcode=1 --leak-check=full build/native/tests/network_test \
    --gtest_brief=1
fi

if wanted fuzz; then
  stage fuzz
  build fuzz
  mkdir "$scratch/corpus"
  echo "-- network_fuzz for ${FUZZ_SECONDS:-60} s"
  # New inputs go to the scratch folder; the committed seeds are only read. The fuzzer's status
  # is the pipe's (pipefail).
  build/fuzz/fuzz/network_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -max_len=512 \
    -rss_limit_mb=2048 -print_final_stats=1 "$scratch/corpus" fuzz/corpus 2>&1 | fuzz_progress
fi

if wanted bench; then
  stage bench
  build bench
  step "google benchmark, topologies 0-2" build/bench/bench/network_bench \
    --benchmark_min_time=0.001 --benchmark_filter='/topology:[0-2]$'
  step "rounds over the topologies" build/bench/bench/network_bench --rounds=topologies \
    --round_count=1 --round_ms=1
  step "rounds over widths 24-40, every kernel" build/bench/bench/network_bench --rounds=widths \
    --round_count=2 --round_ms=1 --kernels=all --widths=24-40
  step "rounds of the evolution workload" build/bench/bench/network_bench --rounds=evolution \
    --round_count=1 --round_ms=1 --generations=2
  step "the benchmark's own tests (ctest -L bench)" \
    ctest --test-dir build/bench/bench -L bench --output-on-failure --no-tests=error
  step "timing driver" build/bench/bench/timing_driver 1 1
  echo "benchmark ran"
fi

for preset in aarch64 s390x riscv64 mingw; do
  wanted "$preset" || continue
  stage "$preset"
  build "$preset"
  ctest --preset "$preset" -j "$jobs"
done

if wanted mingw-default; then
  stage mingw-default
  configure -S . -B build/mingw-default -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    "${strict[@]}"
  cmake --build build/mingw-default -j "$jobs"
  (cd build/mingw-default && ctest -j "$jobs" --output-on-failure --no-tests=error)
fi
