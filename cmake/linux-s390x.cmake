# IBM Z Linux with Debian's g++-s390x-linux-gnu, run under qemu-s390x (Debian: qemu-user). Nobody
# plays on a mainframe: s390x is here because it is big-endian, so its tests show that every
# little-endian field of the save is decoded from its bytes and none from the host's byte order.
set(TARNWICK_CROSS_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
