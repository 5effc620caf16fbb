# 64-bit RISC-V Linux (a VisionFive, a Milk-V board), with Debian's g++-riscv64-linux-gnu, run
# under qemu-riscv64 (Debian: qemu-user).
set(TARNWICK_CROSS_TRIPLET riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
