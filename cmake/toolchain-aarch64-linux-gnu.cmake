# Cross-compiles for 64-bit Arm Linux with Debian's aarch64 cross compiler; tests under qemu.
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
hashnet_linux_cross(aarch64)
