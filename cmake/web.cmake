# The web page: the WebAssembly module and the static site around it, built with the wasm32
# toolchain (cmake/wasm32.cmake). The site lands in ${CMAKE_BINARY_DIR}/site.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The linker exports the memory on its own; the functions it must be told about.
set(TARNWICK_WEB_EXPORTS
  tarnwick_input tarnwick_capacity tarnwick_run tarnwick_length tarnwick_output
  tarnwick_output_length)

# The module: the core and the web platform layer, with the version header the core includes.
add_executable(tarnwick_web ${TARNWICK_CORE_SOURCES}
  src/platform/web/web_console.cpp
  src/platform/web/web_file_system.cpp
  src/platform/web/web_module.cpp
)
set_target_properties(tarnwick_web PROPERTIES SUFFIX .wasm)
target_include_directories(tarnwick_web PRIVATE src ${CMAKE_BINARY_DIR}/generated)
target_compile_options(tarnwick_web PRIVATE -Os)
foreach(symbol IN LISTS TARNWICK_WEB_EXPORTS)
  target_link_options(tarnwick_web PRIVATE "-Wl,--export=${symbol}")
endforeach()
target_link_libraries(tarnwick_web PRIVATE ${TARNWICK_WASI_LIBC})

set(site ${CMAKE_BINARY_DIR}/site)
set(page_files index.html style.css app.js)
set(site_outputs ${site}/tarnwick-module.js)
foreach(file IN LISTS page_files)
  add_custom_command(OUTPUT ${site}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${file} ${site}/${file}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/${file})
  list(APPEND site_outputs ${site}/${file})
endforeach()
# A page opened as a file may not fetch a .wasm file, so the module travels inside a classic
# script. The step also refuses a module that imports anything or lacks an export.
add_custom_command(OUTPUT ${site}/tarnwick-module.js
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_module.py
          $<TARGET_FILE:tarnwick_web> ${site}/tarnwick-module.js memory ${TARNWICK_WEB_EXPORTS}
  DEPENDS tarnwick_web ${CMAKE_SOURCE_DIR}/cmake/embed_module.py)
# The sample save that the page's sample button runs, carried the same way.
add_custom_command(OUTPUT ${site}/tarnwick-sample.js
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/embed_sample.py
          ${CMAKE_SOURCE_DIR}/examples/civil0.sve ${site}/tarnwick-sample.js
  DEPENDS ${CMAKE_SOURCE_DIR}/examples/civil0.sve ${CMAKE_SOURCE_DIR}/cmake/embed_sample.py
    ${CMAKE_SOURCE_DIR}/cmake/embed_module.py)
list(APPEND site_outputs ${site}/tarnwick-sample.js)
add_custom_target(site ALL DEPENDS ${site_outputs})
