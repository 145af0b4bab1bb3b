# Cross-compiles for 32-bit Windows with Debian's mingw-w64 i686 toolchain and runs the built
# programs under wine, so that CTest drives them like native ones.
#
# HASHNET_MINGW_THREADS picks the compiler's thread model: `win32` (the default, which the
# project builds with; its standard library has no std::thread) or `posix` (std::thread and the
# rest of <thread> and <mutex> through winpthreads, which a program linked with -static carries
# inside; package g++-mingw-w64-i686-posix). The component's library as the win32 build makes
# it links into a program built with the posix compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT DEFINED HASHNET_MINGW_THREADS)
  set(HASHNET_MINGW_THREADS win32)
endif()
if(NOT HASHNET_MINGW_THREADS MATCHES "^(win32|posix)$")
  message(FATAL_ERROR "HASHNET_MINGW_THREADS is `${HASHNET_MINGW_THREADS}`: win32 or posix")
endif()
# Test compilations read this file again and must pick the same compiler.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HASHNET_MINGW_THREADS)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-${HASHNET_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-${HASHNET_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
foreach(tool IN ITEMS ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER})
  unset(tool_path)  # find_program does not search again while the variable holds a path
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
    hashnet_missing("The mingw-w64 i686 cross compiler (${tool})"
                    "packages g++-mingw-w64-i686-${HASHNET_MINGW_THREADS} and binutils-mingw-w64-i686")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wrapper prepares the wine prefix once and keeps wine's own diagnostics quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
