# Cross-compiles for 64-bit RISC-V Linux with Debian's riscv64 cross compiler; tests under qemu.
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
hashnet_linux_cross(riscv64)
