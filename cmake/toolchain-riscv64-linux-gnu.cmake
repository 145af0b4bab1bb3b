# Cross-compiles for 64-bit RISC-V Linux with Debian's riscv64 cross compiler and runs the built
# programs under qemu's user-mode emulator, so that CTest drives them like native ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(RISCV64_PREFIX riscv64-linux-gnu)
set(RISCV64_SYSROOT /usr/${RISCV64_PREFIX})
set(CMAKE_C_COMPILER ${RISCV64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${RISCV64_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH ${RISCV64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(riscv64_compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
find_program(riscv64_qemu qemu-riscv64 NO_CACHE)
if(NOT riscv64_compiler OR NOT riscv64_qemu)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
  hashnet_missing("The riscv64 cross compiler (${CMAKE_CXX_COMPILER}) or qemu-riscv64"
                  "packages g++-riscv64-linux-gnu and qemu-user")
endif()

# qemu finds the dynamic loader and the shared libraries in the cross compiler's sysroot. Started
# by its full path, it needs nothing from the environment, which it hands to the program as is.
set(CMAKE_CROSSCOMPILING_EMULATOR ${riscv64_qemu} -L ${RISCV64_SYSROOT})
