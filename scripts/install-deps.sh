#!/usr/bin/env bash
# Installs, with apt-get, whatever the full build and test run needs and the machine lacks:
# the native toolchain and test libraries, the mingw-w64 i686 cross compiler (win32 threads for
# the project, posix threads for a std::thread program against its library), wine with its
# 32-bit part, the aarch64, s390x and riscv64 cross compilers with qemu-user to run their builds
# (and the x86-64 tests on older processors), icoutils for the resource checks, pkg-config for
# the install test, clang for the fuzzer, LLVM's C++ library for a consumer built against it,
# tcmalloc and jemalloc for the tests and the benchmark under other allocators, clang-format for
# the format check, valgrind, FANN for the benchmark and gnuplot for its chart.
# Packages already present are left alone; the script says what it installs.
set -euo pipefail

packages=(
  cmake g++ make
  libgtest-dev googletest libbenchmark-dev libfann-dev
  clang clang-format libclang-rt-14-dev libc++-14-dev libc++abi-14-dev valgrind
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-riscv64-linux-gnu qemu-user
  icoutils gnuplot-nox pkg-config
  libgoogle-perftools4 libjemalloc2
)

missing=()
for p in "${packages[@]}"; do
  # Read whole rather than piped to grep -q, whose early exit could fail the query (pipefail).
  state=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$state" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything needed is installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: missing ${missing[*]}" >&2
    echo "install-deps: neither root nor sudo here; run as root:" >&2
    [[ " ${missing[*]} " == *":i386 "* ]] && echo "  dpkg --add-architecture i386" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi

foreign=$(dpkg --print-foreign-architectures)
if [[ " ${missing[*]} " == *":i386 "* ]] && ! grep -qx i386 <<<"$foreign"; then
  echo "install-deps: enabling the i386 architecture for wine32"
  $sudo dpkg --add-architecture i386
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
