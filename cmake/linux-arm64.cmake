# 64-bit ARM Linux (a Raspberry Pi with a 64-bit system, an ARM laptop), with Debian's
# g++-aarch64-linux-gnu, run under qemu-aarch64 (Debian: qemu-user).
set(TARNWICK_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
