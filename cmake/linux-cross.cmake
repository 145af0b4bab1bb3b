# The body of the Linux cross toolchain files (toolchain-<processor>-linux-gnu.cmake): Debian's
# cross compiler for `processor`, packages and libraries found in its sysroot only, and the built
# programs run under qemu's user-mode emulator, so that CTest drives them like native ones.
# hashnet_linux_cross(PROCESSOR): PROCESSOR as CMake, the compiler's triple and qemu name it.
macro(hashnet_linux_cross processor)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${processor})

  set(hashnet_cross_triple ${processor}-linux-gnu)
  set(hashnet_cross_sysroot /usr/${hashnet_cross_triple})
  set(CMAKE_C_COMPILER ${hashnet_cross_triple}-gcc)
  set(CMAKE_CXX_COMPILER ${hashnet_cross_triple}-g++)

  set(CMAKE_FIND_ROOT_PATH ${hashnet_cross_sysroot})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

  find_program(hashnet_cross_compiler ${CMAKE_CXX_COMPILER} NO_CACHE)
  find_program(hashnet_cross_qemu qemu-${processor} NO_CACHE)
  if(NOT hashnet_cross_compiler OR NOT hashnet_cross_qemu)
    include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
    hashnet_missing("The ${processor} cross compiler (${CMAKE_CXX_COMPILER}) or qemu-${processor}"
                    "packages g++-${hashnet_cross_triple} and qemu-user")
  endif()

  # qemu finds the dynamic loader and the shared libraries in the cross compiler's sysroot.
  # Started by its full path, it needs nothing from the environment, which it hands to the
  # program as is.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${hashnet_cross_qemu} -L ${hashnet_cross_sysroot})
endmacro()
