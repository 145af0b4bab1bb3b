# Cross-compiles for 32-bit Windows with Debian's mingw-w64 i686 toolchain (win32 threads)
# and runs the built programs under wine, so that CTest drives them like native ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
foreach(tool IN ITEMS ${CMAKE_CXX_COMPILER} ${CMAKE_RC_COMPILER})
  unset(tool_path)  # find_program does not search again while the variable holds a path
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)
    hashnet_missing("The mingw-w64 i686 cross compiler (${tool})"
                    "packages g++-mingw-w64-i686-win32 and binutils-mingw-w64-i686")
  endif()
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The wrapper prepares the wine prefix once and keeps wine's own diagnostics quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
