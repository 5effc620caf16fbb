# 32-bit x86 Linux (an old PC, a 32-bit system), with Debian's g++-i686-linux-gnu, run by the
# x86-64 kernel itself; the test programs run on this machine's i386 libraries (Debian:
# g++-12-multilib). Its files and times are 64 bits wide only because the build asks for it.
set(TARNWICK_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
