#!/usr/bin/env bash
# Builds the benchmark (native, optimised) and runs it on one core with repetitions, then prints
# the table of ratios and draws the chart.
#
# Usage: bench/run.sh [OUTPUT_DIR] [extra network_bench flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/bench-results}
shift || true
mkdir -p "$out"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
taskset -c 2 build/bench/bench/network_bench --benchmark_repetitions=10 --benchmark_min_time=0.05 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/run.json" --benchmark_out_format=json "$@" >/dev/null
python3 bench/report.py "$out/run.json" "$out/weights_per_second.png"
