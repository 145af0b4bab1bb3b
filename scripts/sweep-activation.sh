#!/usr/bin/env bash
# The fast activation against the literal formula over all 2^32 float sums, for every variant the
# processor runs, in parallel slices:
#   scripts/sweep-activation.sh BUILD_DIR [PROCESSES]
# BUILD_DIR is a build tree with the tests (build/native, build/mingw: a Windows build runs under
# wine). Prints each slice's counts and the totals; exits 1 on any mismatch and wherever a
# variant's e^q lies farther from expl than the approximation's stated error bound.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: sweep-activation.sh BUILD_DIR [PROCESSES]}
processes=${2:-4}
runner=()
program=$build/tests/activation_sweep
if [ -f "$program.exe" ]; then
  program=$program.exe
  # The tree's own wine prefix where the tree has one, as its tests use.
  runner=(bash cmake/wine-run.sh)
  [ -f "$build/wine-run.sh" ] && runner=(sh "$build/wine-run.sh")
  "${runner[@]}" --prepare
fi
[ -f "$program" ] || { echo "no $program: build the tests first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
start=$(date +%s)
slice=$(((1 << 32) / processes + 1))
pids=()
for ((i = 0; i < processes; ++i)); do
  "${runner[@]}" "$program" range $((i * slice)) $(((i + 1) * slice)) >"$scratch/$i.log" 2>&1 &
  pids+=($!)
done
# Each slice's own status: it fails on a mismatch and on an e^q past the stated error bound.
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
seconds=$(($(date +%s) - start))

# Lines other than the counts: mismatches, and sums the guard kept exact.
cat "$scratch"/*.log | { grep -v '^checked' || true; } | sort -u | head -n 200
# Totals of the counts on each slice's last line; the largest of the error figures.
cat "$scratch"/*.log | grep '^checked' | tr -d '\r' | awk -v seconds="$seconds" '
  { for (i = 1; i < NF; i += 2) {
      if ($i ~ /ulps$/) { if ($(i + 1) > max[$i]) max[$i] = $(i + 1) }
      else sum[$i] += $(i + 1)
    } }
  END {
    printf "all slices, %d s:", seconds
    for (k in sum) printf " %s %.0f", k, sum[k]
    for (k in max) printf " %s %s", k, max[k]
    printf "\n"
    for (k in sum) if (k ~ /^fallbacks/) {
      printf "%s: %.3g of all sums, %.3g of those with |sum| <= 708\n", k,
             sum[k] / sum["checked"], (sum[k] - (sum["checked"] - sum["in_range"])) / sum["in_range"]
    }
    if (sum["mismatches"] != 0 || sum["past_bound"] != 0 || sum["checked"] != 4294967296) exit 1
  }' || status=1
exit $status
