#!/usr/bin/env bash
# The component in a Windows program on std::thread: installs the development files of this
# (win32-threads) build, builds tests/mingw/posix-threads against them with the posix-threads
# mingw-w64 compiler, then checks that the programs import only KERNEL32.dll and msvcrt.dll
# (winpthreads linked in), that eight std::threads on one network agree with one thread and give
# the bits of the win32 build's own threads program, and that out of memory in several threads
# ends the process once.
#
# Usage: posix_threads_test.sh SOURCE_DIR BINARY_DIR WIN32_THREADS_PROGRAM RUNS RUNNER
set -euo pipefail
source_dir=$1
binary_dir=$2
win32_program=$3
runs=$4
runner=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$binary_dir" --component development --prefix "$tmp/prefix" >"$tmp/log" 2>&1 ||
  { cat "$tmp/log"; fail "install"; }
cmake -S "$source_dir/tests/mingw/posix-threads" -B "$tmp/build" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-i686.cmake" \
  -DHASHNET_MINGW_THREADS=posix -DCMAKE_BUILD_TYPE=Release \
  -Dhashnet_DIR="$tmp/prefix/lib/cmake/hashnet" -DHASHNET_TESTS_DIR="$source_dir/tests" \
  >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configure"; }
grep -q '^set(CMAKE_CXX_COMPILER ".*/i686-w64-mingw32-g++-posix")$' \
  "$tmp"/build/CMakeFiles/*/CMakeCXXCompiler.cmake ||
  fail "not built with the posix-threads compiler"
cmake --build "$tmp/build" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "build"; }

for program in threads_program oom_threads_probe; do
  dlls=$(i686-w64-mingw32-objdump -p "$tmp/build/$program.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    sort | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || fail "$program imports from: $dlls"
done

"$runner" "$tmp/build/threads_program.exe" >"$tmp/posix.out" 2>&1 ||
  { cat "$tmp/posix.out"; fail "the std::thread program"; }
"$runner" "$win32_program" >"$tmp/win32.out" 2>&1 ||
  { cat "$tmp/win32.out"; fail "the Windows API program"; }
[[ "$(tail -n 1 "$tmp/posix.out")" == "threads agree"* ]] || fail "std::threads disagree"
cmp "$tmp/posix.out" "$tmp/win32.out" ||
  fail "the posix build's bits differ: $(diff "$tmp/posix.out" "$tmp/win32.out" | head -5)"

for probe_case in quiet flushing; do
  bash "$source_dir/tests/oom_threads_test.sh" "$probe_case" wine "$runs" "$runner" \
    "$tmp/build/oom_threads_probe.exe" || fail "out of memory in std::threads ($probe_case)"
done
echo "ok: std::thread programs against the win32-threads library"
