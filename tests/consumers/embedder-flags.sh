#!/usr/bin/env bash
# Checks that the component's results do not depend on the floating-point flags of the project
# that compiles it: builds the embedder-flags project (the checkout through add_subdirectory, and
# embedder_flags.cpp) once without flags and once with each set of flags below, and compares
# every output bit each build prints with those of the build without flags on the same processor.
# The builds are made with -Werror, as an embedder whose warnings are errors makes them: the
# component's own options must not draw a warning from the compiler about the embedder's (Clang's
# "overriding '-ffp-contract=fast' option" is one), nor the embedder's flags one about the
# component's code. One build with GCC's -fsingle-precision-constant is made without it, so that
# its bits are compared even where a constant's overflow to float is the first sign of a fault.
# Natively on x86-64 each build also runs under qemu-x86_64 as processors without FMA and without
# AVX, where the component takes its scalar and narrower paths, which such flags would change.
#
# Usage: embedder-flags.sh SOURCE_DIR WORK_DIR PLATFORM QEMU X87 COMPILER [CMAKE_OPTIONS...] --
#                          [RUNNER...]
#   SOURCE_DIR     the checkout, whose tests/golden/table.txt gives the program most of its cases
#   PLATFORM       `native` (no RUNNER) or `wine` (RUNNER is the build tree's wine runner)
#   QEMU           qemu-x86_64, or `none` where the builds do not run on x86-64 Linux
#   X87            `x87` where the compiler can be asked for x87 arithmetic (GCC on x86, any
#                  compiler for 32-bit x86; Clang refuses -mfpmath=387 on x86-64), else `no-x87`
#   COMPILER       the compiler's CMake id, GNU or Clang: GCC alone takes
#                  -fsingle-precision-constant (Clang ignores it, with a warning)
#   CMAKE_OPTIONS  for every build: the compiler, the toolchain file
set -euo pipefail
source_dir=$1
work=$2
platform=$3
qemu=$4
x87=$5
compiler=$6
shift 6
cmake_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  cmake_options+=("$1")
  shift
done
[ $# -gt 0 ] || { echo "FAIL: no -- after the CMake options" >&2; exit 1; }
shift
run=("$@")
here=$(cd "$(dirname "$0")" && pwd)
table=$source_dir/tests/golden/table.txt
[ -s "$table" ] || { echo "FAIL: no golden table at $table" >&2; exit 1; }
if [ "$qemu" != none ]; then
  command -v "$qemu" >/dev/null || { echo "FAIL: $qemu not found" >&2; exit 1; }
fi

# Each build: a name, its CMAKE_CXX_FLAGS, its build type (empty: none, so the component's own
# optimisation applies) and `strict` where -Werror comes first in its flags.
builds=(
  "plain||Release|strict"
  "fast-math|-ffast-math|Release|strict"
  "ofast|-Ofast||strict"
  "contract|-ffp-contract=fast -funsafe-math-optimizations|RelWithDebInfo|strict"
)
case "$compiler" in
  # Not part of -ffast-math: double constants rounded to float.
  GNU) builds+=("single-constants|-fsingle-precision-constant|Release|"
    "single-constants-fast-math|-fsingle-precision-constant -ffast-math|Release|strict") ;;
  Clang) ;;
  *) echo "FAIL: COMPILER is $compiler, not GNU or Clang" >&2; exit 1 ;;
esac
case "$x87" in
  x87) builds+=("x87|-mfpmath=387 -fexcess-precision=fast -O2||strict") ;;
  no-x87) ;;
  *) echo "FAIL: X87 is $x87, not x87 or no-x87" >&2; exit 1 ;;
esac

# Where each build runs: natively, or under the runner, and on the emulated processors.
runs=(here)
[ "$qemu" != none ] && runs+=("max,-fma" "Westmere")

mkdir -p "$work"
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

for build in "${builds[@]}"; do
  IFS='|' read -r name flags build_type strict <<<"$build"
  if [ "$strict" = strict ]; then flags="-Werror${flags:+ $flags}"; fi
  dir=$work/$name
  rm -rf "$dir"
  if ! cmake -S "$here/embedder-flags" -B "$dir" "${cmake_options[@]}" \
    -DHASHNET_SOURCE_DIR="$source_dir" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$dir.log" 2>&1 ||
    ! cmake --build "$dir" -j 2 >>"$dir.log" 2>&1; then
    fail "$name ($flags): the build failed: $(tail -n 20 "$dir.log")"
    continue
  fi
  program=$(find "$dir" -maxdepth 1 -name 'embedder_flags*' -type f | head -n 1)
  [ -n "$program" ] || { fail "$name: no program in $dir"; continue; }
  for where in "${runs[@]}"; do
    out=$work/$name.$where.out
    if [ "$where" = here ]; then
      command=("${run[@]}" "$program" "$table")
    else
      command=("$qemu" -cpu "$where" "$program" "$table")
    fi
    code=0
    "${command[@]}" >"$out" 2>"$out.err" || code=$?
    if [ $code -ne 0 ]; then
      fail "$name ($flags) on $where: status $code, $(head -c 300 "$out.err")"
      continue
    fi
    [ "$platform" = wine ] && sed -i 's/\r$//' "$out"
    # Each build is compared with the build without flags on the same processor, which takes the
    # same paths (their NaN bits, for one, may differ between paths).
    if [ "$name" = plain ]; then
      [ "$(wc -l <"$out")" -gt 1000 ] ||
        fail "the build without flags printed $(wc -l <"$out") lines on $where"
      continue
    fi
    reference=$work/plain.$where.out
    [ -s "$reference" ] || { fail "$name on $where: no output of the build without flags"; continue; }
    if ! cmp -s "$reference" "$out"; then
      differing=$(diff "$reference" "$out" | grep -c '^>' || true)
      fail "$name ($flags) on $where: $differing of $(wc -l <"$reference") evaluations differ," \
        "first: $(diff "$reference" "$out" | head -n 4 | tr '\n' ' ')"
    fi
  done
done

[ $status -eq 0 ] && echo "ok: every build prints the bits of the build without flags"
exit $status
