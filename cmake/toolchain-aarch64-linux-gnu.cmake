# Cross-compiles for 64-bit Arm Linux with Debian's aarch64 cross compiler and runs the built
# programs under qemu's user-mode emulator, so that CTest drives them like native ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(AARCH64_PREFIX aarch64-linux-gnu)
set(AARCH64_SYSROOT /usr/${AARCH64_PREFIX})
set(CMAKE_C_COMPILER ${AARCH64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${AARCH64_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH ${AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(aarch64_compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
find_program(aarch64_qemu qemu-aarch64 NO_CACHE)
if(NOT aarch64_compiler OR NOT aarch64_qemu)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
  hashnet_missing("The aarch64 cross compiler (${CMAKE_CXX_COMPILER}) or qemu-aarch64"
                  "packages g++-aarch64-linux-gnu and qemu-user")
endif()

# qemu finds the dynamic loader and the shared libraries in the cross compiler's sysroot. Started
# by its full path, it needs nothing from the environment, which it hands to the program as is.
set(CMAKE_CROSSCOMPILING_EMULATOR ${aarch64_qemu} -L ${AARCH64_SYSROOT})
