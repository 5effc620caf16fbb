# Cross-builds for 64-bit ARM Linux (a Raspberry Pi, an ARM laptop) with Debian's
# g++-aarch64-linux-gnu, and runs what it builds under qemu-aarch64 (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARNWICK_CROSS_TRIPLET aarch64-linux-gnu)
set(TARNWICK_QEMU_NAME qemu-aarch64)
set(TARNWICK_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
