# Cross-compiles for IBM Z Linux (s390x) with Debian's s390x cross compiler; tests under qemu.
# The one big-endian platform the project is built and tested for.
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
hashnet_linux_cross(s390x)
