# Builds the web page's WebAssembly module with Debian's clang 14 for wasm32-wasi (Debian: clang-14,
# lld-14, llvm-14 for llvm-ar, libc++-14-dev-wasm32, wasi-libc). The module is freestanding: no
# exceptions, no RTTI, no C++ runtime, and it imports nothing; wasi-libc's libc.a is linked only
# for the memory functions (memcpy, memset, memmove, memcmp, strlen) that the compiler and the
# headers call.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(TARNWICK_WEB ON)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(TARNWICK_WASI_LIBC /usr/lib/wasm32-wasi/libc.a CACHE FILEPATH "wasi-libc's static C library")

set(CMAKE_C_FLAGS_INIT "-fno-exceptions -nostdlib")
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti -nostdlib")
# No entry point: the page calls the exported functions. Everything else stays internal.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -Wl,--no-entry -Wl,--strip-all")

# A test program cannot be linked without the exports of the real one, so CMake's compiler check
# builds a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
