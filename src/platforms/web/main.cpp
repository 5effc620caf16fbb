// The module's entry: one run of the tool on the file that the page put into the buffer. Its
// exports are declared in exports.h. Every object that the module keeps is constinit, so
// nothing needs constructing before a run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/run.h"
#include "console.h"
#include "exports.h"
#include "file_system.h"
#include "save/layout.h"
#include "save/save_file_name.h"

namespace {

// The largest save the page accepts, and room for what a run may add after its end. The memory
// never grows: every byte the module needs is here from its start.
constexpr std::size_t kCapacity = (16U << 20U) + (64U << 10U);
constexpr std::size_t kOutputCapacity = 4096;

constinit std::uint8_t fileBuffer[kCapacity]{};
constinit std::uint8_t outputBuffer[kOutputCapacity]{};

struct RunResult {
  std::size_t length = 0;
  std::size_t outputLength = 0;
  std::int32_t unitTableOffset = -1;
};
constinit RunResult result{};

}  // namespace

extern "C" {

std::uint8_t* tarnwick_input() {
  return fileBuffer;
}

std::uint32_t tarnwick_capacity() {
  return kCapacity;
}

std::int32_t tarnwick_run(std::uint32_t length) {
  const std::size_t given = std::min<std::size_t>(length, kCapacity);
  // Taken from the bytes as given, before the run changes them.
  const std::int32_t unitTableOffset =
      tarnwick::unitTableOffsetIn(std::span<const std::uint8_t>(fileBuffer, given));
  tarnwick::web::WebFileSystem files(tarnwick::kSaveName.text(), fileBuffer, given);
  tarnwick::web::WebConsole console(outputBuffer);
  tarnwick::NoInterruptions interruptions;  // nothing from outside ends a page's run
  const tarnwick::ExitStatus status = tarnwick::runTarnwick(files, console, interruptions);
  result = {files.length(), console.length(), unitTableOffset};
  return static_cast<std::int32_t>(status);
}

std::uint32_t tarnwick_length() {
  return static_cast<std::uint32_t>(result.length);
}

const std::uint8_t* tarnwick_output() {
  return outputBuffer;
}

std::uint32_t tarnwick_output_length() {
  return static_cast<std::uint32_t>(result.outputLength);
}

std::int32_t tarnwick_unit_table_offset() {
  return result.unitTableOffset;
}

}  // extern "C"
