#!/usr/bin/env bash
# Checks that the component is compiled with optimisation whatever build type its consumer
# gives, or none, that an optimisation level in the builder's CMAKE_CXX_FLAGS is left as the
# last word, and that the consumer's own flags stay its own: configures (without building)
# the add_subdirectory consumer, and the checkout on its own, and reads their compile commands.
#
# Usage: build-type.sh SOURCE_DIR WORK_DIR CXX
#
# Every check runs, and each failure is reported; the status is 1 if any failed.
set -euo pipefail
source_dir=$1
work=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# command_of BUILD_DIR FILE: the compile command of FILE (a path ending) in BUILD_DIR, or nothing
# where there is none (which each check below counts as a failure).
command_of() {
  [ -f "$1/compile_commands.json" ] || return 0
  grep -m 1 -E "\"command\": .*$2\"" "$1/compile_commands.json" || [ $? -eq 1 ]
}

# configure NAME SOURCE [OPTIONS...]: configures SOURCE into WORK/NAME.
configure() {
  local name=$1 source=$2
  shift 2
  rm -rf "${work:?}/$name"
  cmake -S "$source" -B "$work/$name" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$work/$name.log" 2>&1 ||
    fail "$name: configure failed: $(tail -n 5 "$work/$name.log")"
}

mkdir -p "$work"
# A subproject with no build type: the component gets -O2, the consumer's own code nothing.
configure subproject-none "$here/add-subdirectory" -DHASHNET_SOURCE_DIR="$source_dir"
component=$(command_of "$work/subproject-none" src/net/network.cpp)
consumer=$(command_of "$work/subproject-none" consumers/consumer.cpp)
[[ "$component" == *" -O2 "* ]] || fail "subproject without a build type: $component"
[ -n "$consumer" ] && [[ "$consumer" != *" -O"* ]] ||
  fail "subproject without a build type: the consumer's own code got $consumer"

# A packager's own -O in CMAKE_CXX_FLAGS, with no build type, is the component's optimisation:
# no -O2 of the project's own comes after it.
configure subproject-flags "$here/add-subdirectory" -DHASHNET_SOURCE_DIR="$source_dir" \
  -DCMAKE_CXX_FLAGS=-O3
component=$(command_of "$work/subproject-flags" src/net/network.cpp)
[[ "$component" == *" -O3 "* ]] && [[ " ${component#* -O3 }" != *" -O"* ]] ||
  fail "subproject with CMAKE_CXX_FLAGS=-O3: $component"

# An explicit Debug is respected: no optimisation of the component's own.
configure subproject-debug "$here/add-subdirectory" -DHASHNET_SOURCE_DIR="$source_dir" \
  -DCMAKE_BUILD_TYPE=Debug
component=$(command_of "$work/subproject-debug" src/net/network.cpp)
[ -n "$component" ] && [[ "$component" != *" -O"[1-3s]" "* ]] ||
  fail "subproject with Debug: $component"

# The checkout on its own with no build type takes the project's default, RelWithDebInfo.
configure alone-none "$source_dir" -DHASHNET_BUILD_TESTS=OFF
component=$(command_of "$work/alone-none" src/net/network.cpp)
[[ "$component" == *" -O2 "* ]] || fail "the checkout on its own without a build type: $component"

# The checkout on its own with a packager's -O3 in CMAKE_CXX_FLAGS and no build type: -O3 is the
# last optimisation level on the component's and the program's compile lines, no default build
# type's -O2 after it.
configure alone-flags "$source_dir" -DHASHNET_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-O3
for file in src/net/network.cpp src/main.cpp; do
  command=$(command_of "$work/alone-flags" "$file")
  [[ "$command" == *" -O3 "* ]] && [[ " ${command#* -O3 }" != *" -O"* ]] ||
    fail "the checkout on its own with CMAKE_CXX_FLAGS=-O3, $file: $command"
done

[ $status -eq 0 ] &&
  echo "ok: the component is optimised without a build type, Debug and the builder's -O3 are respected," \
    "in a subproject and on its own"
exit $status
