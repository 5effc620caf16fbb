# 32-bit ARM Linux with hardware floating point, ARMv7 or later (a Raspberry Pi 2 or later with a
# 32-bit system, many small boards), with Debian's g++-arm-linux-gnueabihf, run under qemu-arm
# (Debian: qemu-user). Its files and times are 64 bits wide only because the build asks for it.
set(TARNWICK_CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
