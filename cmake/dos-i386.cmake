# Cross-builds TARNWICK.COM, a tiny-model DOS .COM program for a 386, with clang 14 in 16-bit
# mode (Debian: clang, lld, and g++-12-multilib for the 32-bit libstdc++ headers). Only the
# header-only part of the standard library can be used: nothing links against a C or C++ runtime.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(TARNWICK_DOS ON CACHE BOOL "Build the DOS .COM programs" FORCE)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
# The linker script and the startup decide the layout; a test link of the compiler check would
# need both, so the checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -m16 emits 32-bit instructions with operand and address size prefixes that run in real mode;
# pointers stay 32 bits wide but every address is an offset below 64 KiB in the one segment.
set(tarnwick_dos_flags
  "-m16 -march=i386 -ffreestanding -fno-pic -fno-pie"
  "-fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables"
  "-ffunction-sections -fdata-sections")
string(JOIN " " tarnwick_dos_flags ${tarnwick_dos_flags})
# Static objects are built at start-up but never destroyed: the program ends through INT 21h
# 4Ch, and nothing needs to run then. Local statics need no guard in a single-threaded program.
set(tarnwick_dos_cxx_flags
  "-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-c++-static-destructors"
  "-nostdinc++ -isystem /usr/include/c++/12 -isystem /usr/include/x86_64-linux-gnu/c++/12/32")
string(JOIN " " tarnwick_dos_cxx_flags ${tarnwick_dos_cxx_flags})

set(CMAKE_C_FLAGS_INIT "${tarnwick_dos_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tarnwick_dos_flags} ${tarnwick_dos_cxx_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
# CMake passes the C++ flags to the link too, where -nostdinc++ means nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-nostdlib -static -fuse-ld=lld -Wno-unused-command-line-argument -Wl,--gc-sections -Wl,--build-id=none")
# Size is what counts in a 64 KiB segment: MinSizeRel's -Os, whatever build type is asked for.
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "" FORCE)
