# The DOS build (cmake/dos-i386.cmake sets TARNWICK_DOS): TARNWICK.COM and the helper programs
# that the DOSBox tests run beside it, all tiny-model .COM files linked by cmake/dos-com.ld.
enable_language(ASM)

set(TARNWICK_DOS_LINK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/dos-com.ld)

# The start-up and the functions the compiler calls, linked into every .COM program.
add_library(tarnwick_dos_runtime OBJECT
  src/platform/dos/crt0.S
  src/platform/dos/runtime.cpp
)
target_include_directories(tarnwick_dos_runtime PUBLIC ${CMAKE_SOURCE_DIR}/src)

# tarnwick_dos_program(TARGET NAME SOURCES...) builds NAME.COM (and NAME.MAP beside it).
function(tarnwick_dos_program target name)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE tarnwick_dos_runtime)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .COM
    LINK_DEPENDS ${TARNWICK_DOS_LINK_SCRIPT})
  target_link_options(${target} PRIVATE -Wl,-T,${TARNWICK_DOS_LINK_SCRIPT}
    -Wl,--oformat=binary -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.MAP)
endfunction()

# The tool: the core that every build shares, and the DOS layer under it.
tarnwick_dos_program(tarnwick_com TARNWICK
  ${TARNWICK_CORE_SOURCES}
  src/platform/dos/dos_main.cpp
  src/platform/dos/dos_console.cpp
  src/platform/dos/dos_error_table.cpp
  src/platform/dos/dos_file_system.cpp
  src/platform/dos/dos_interrupts.cpp
)
target_include_directories(tarnwick_com PRIVATE ${CMAKE_BINARY_DIR}/generated)

# Helpers of the DOSBox tests (tests/dos/run_dos_tests.py).
tarnwick_dos_program(dos_scrcopy SCRCOPY tests/dos/scrcopy.cpp)
tarnwick_dos_program(dos_textmode TEXTMODE tests/dos/textmode.cpp)
tarnwick_dos_program(dos_keylater KEYLATER tests/dos/keylater.cpp)
foreach(helper dos_scrcopy dos_textmode dos_keylater)
  target_include_directories(${helper} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
