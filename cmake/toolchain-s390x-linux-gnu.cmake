# Cross-compiles for IBM Z Linux (s390x, big-endian) with Debian's s390x cross compiler and runs
# the built programs under qemu's user-mode emulator, so that CTest drives them like native ones.
# The one big-endian platform the project is built and tested for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(S390X_PREFIX s390x-linux-gnu)
set(S390X_SYSROOT /usr/${S390X_PREFIX})
set(CMAKE_C_COMPILER ${S390X_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${S390X_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH ${S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(s390x_compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
find_program(s390x_qemu qemu-s390x NO_CACHE)
if(NOT s390x_compiler OR NOT s390x_qemu)
  include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
  hashnet_missing("The s390x cross compiler (${CMAKE_CXX_COMPILER}) or qemu-s390x"
                  "packages g++-s390x-linux-gnu and qemu-user")
endif()

# qemu finds the dynamic loader and the shared libraries in the cross compiler's sysroot. Started
# by its full path, it needs nothing from the environment, which it hands to the program as is.
set(CMAKE_CROSSCOMPILING_EMULATOR ${s390x_qemu} -L ${S390X_SYSROOT})
