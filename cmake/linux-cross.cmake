# What the Linux cross builds share (cmake/linux-arm64.cmake, cmake/linux-s390x.cmake): Debian's
# cross compiler for TARNWICK_CROSS_TRIPLET, its libraries under /usr/<triplet>, and qemu-user's
# emulator for the programs it builds (Debian: qemu-user). The emulator is only ever named on the
# command line, so nothing is registered with the kernel: CTest starts each test program through
# it, and the tests that start the tool start it through it too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARNWICK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNWICK_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TARNWICK_QEMU ${TARNWICK_QEMU_NAME} NO_CMAKE_FIND_ROOT_PATH)
if(TARNWICK_QEMU)
  # The test programs are linked dynamically: -L shows qemu the target's loader and libraries.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_QEMU} -L /usr/${TARNWICK_CROSS_TRIPLET})
endif()
