# 64-bit little-endian POWER Linux (a Talos workstation), with Debian's g++-powerpc64le-linux-gnu,
# run under qemu-ppc64le (Debian: qemu-user).
set(TARNWICK_CROSS_TRIPLET powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
