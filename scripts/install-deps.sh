#!/usr/bin/env bash
# Installs, with apt-get, whatever the full build and test run needs and the machine lacks:
# the native toolchain and test libraries, the mingw-w64 i686 cross compiler, wine with its
# 32-bit part, icoutils for the resource checks, clang for the fuzzer, clang-format for the format
# check, valgrind, FANN for the benchmark and gnuplot for its chart.
# Packages already present are left alone; the script says what it installs.
set -euo pipefail

packages=(
  cmake g++ make
  libgtest-dev googletest libbenchmark-dev libfann-dev
  clang clang-format libclang-rt-14-dev valgrind
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
  wine wine32:i386
  icoutils gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything needed is installed"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: enabling the i386 architecture for wine32"
  $sudo dpkg --add-architecture i386
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
