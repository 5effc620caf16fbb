# What the Linux cross builds share. Each machine's own file (cmake/linux-<machine>.cmake) names
# nothing but its Debian triplet, TARNWICK_CROSS_TRIPLET; the rest follows from it here: Debian's
# cross compiler for it, its libraries under /usr/<triplet>, the machine as `uname -m` prints it,
# its Debian architecture for the package, and how the programs it builds run here. The emulator is
# only ever named on the command line, so nothing is registered with the kernel: CTest starts each
# test program through it, and the tests that start the tool start it through it too.
set(CMAKE_SYSTEM_NAME Linux)
#   triplet                 uname -m  Debian   qemu-user (none: an x86-64 kernel runs it itself)
set(tarnwick_linux_machines
    aarch64-linux-gnu       aarch64   arm64    qemu-aarch64
    arm-linux-gnueabihf     armv7l    armhf    qemu-arm
    i686-linux-gnu          i686      i386     none
    powerpc64le-linux-gnu   ppc64le   ppc64el  qemu-ppc64le
    riscv64-linux-gnu       riscv64   riscv64  qemu-riscv64
    s390x-linux-gnu         s390x     s390x    qemu-s390x)
list(FIND tarnwick_linux_machines "${TARNWICK_CROSS_TRIPLET}" tarnwick_at)
math(EXPR tarnwick_column "${tarnwick_at} % 4")
if(tarnwick_at LESS 0 OR NOT tarnwick_column EQUAL 0)
  message(FATAL_ERROR "cmake/linux-cross.cmake knows no triplet ${TARNWICK_CROSS_TRIPLET}")
endif()
math(EXPR tarnwick_at "${tarnwick_at} + 1")
list(SUBLIST tarnwick_linux_machines ${tarnwick_at} 3 tarnwick_machine)
list(GET tarnwick_machine 0 CMAKE_SYSTEM_PROCESSOR)
list(GET tarnwick_machine 1 TARNWICK_DEBIAN_ARCHITECTURE)
list(GET tarnwick_machine 2 tarnwick_qemu)

set(CMAKE_C_COMPILER ${TARNWICK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNWICK_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(tarnwick_qemu STREQUAL "none")
  # 32-bit x86 programs run on an x86-64 kernel without an emulator (where the kernel was built
  # with IA32 emulation, which tests/CMakeLists.txt tries). qemu-i386 could not stand in: in
  # Debian 12 it hangs in any fork, which the end-to-end tests make.
  set(TARNWICK_HOST_RUNS_TARGET ON)
else()
  find_program(TARNWICK_QEMU ${tarnwick_qemu} NO_CMAKE_FIND_ROOT_PATH)
  if(TARNWICK_QEMU)
    # The test programs are linked dynamically: -L shows qemu the target's loader and libraries.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_QEMU} -L /usr/${TARNWICK_CROSS_TRIPLET})
  endif()
endif()
