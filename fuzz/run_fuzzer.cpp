// Fuzzes a whole run in-process on the in-memory file system and console.
//
// Input: four control bytes, then the save.
//   byte 0, flags: 1 forces the year to 3980 BCE, 2 forces the slot to byte 1 mod 16, 4 gives a
//     40-column console, 8 makes input and output a console, 16 leaves the save out entirely;
//   byte 2 picks an action to fail (0 none) and byte 3 which occurrence of it and how.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/doubles/memory_console.h"
#include "tests/doubles/memory_file_system.h"
#include "tests/doubles/memory_interruptions.h"
#include "tests/support/test_save.h"

namespace {

using tarnwick::ErrorNumber;
using tarnwick::ExitStatus;
using tarnwick::FileAction;
using tarnwick::FileFault;

constexpr std::size_t kControlBytes = 4;
const std::string kSave = "civil0.sve";

void check(bool condition, const char* what) {
  if (!condition) {
    static_cast<void>(std::fputs(what, stderr));
    std::abort();
  }
}

std::int16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  const auto byte = [&](std::size_t i) -> std::uint16_t {
    return i < bytes.size() ? bytes[i] : std::uint16_t{0};
  };
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(byte(offset) | (byte(offset + 1) << 8)));
}

bool lineEndsAreCrLf(const std::string& output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && (i + 1 == output.size() || output[i + 1] != '\n')) {
      return false;
    }
    if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) {
      return false;
    }
  }
  return true;
}

FileFault faultFrom(std::uint8_t kind, std::uint8_t how) {
  constexpr std::array kActions{FileAction::Open,    FileAction::Read, FileAction::Write,
                                FileAction::State,   FileAction::Lock, FileAction::Close,
                                FileAction::Truncate};
  constexpr std::array kErrors{ErrorNumber::FileNotFound,        ErrorNumber::PermissionDenied,
                               ErrorNumber::PathFileAccessError, ErrorNumber::DiskFull,
                               ErrorNumber::DeviceIoError,       ErrorNumber::TooManyFiles};
  FileFault fault;
  fault.action = kActions[static_cast<std::size_t>(kind - 1) % kActions.size()];
  fault.occurrence = 1 + (how & 0x0F);
  if ((how & 0x80) != 0 && fault.action == FileAction::Write) {
    fault.taken = (how >> 4) & 0x07;  // a short write
  } else {
    fault.error = kErrors[static_cast<std::size_t>(how >> 4) % kErrors.size()];
  }
  return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kControlBytes) {
    return 0;
  }
  const std::uint8_t flags = data[0];
  std::vector<std::uint8_t> before(data + kControlBytes, data + size);
  if ((flags & 1) != 0) {
    before.resize(std::max<std::size_t>(before.size(), 10));
    before[8] = 0x74;
    before[9] = 0xF0;
  }
  if ((flags & 2) != 0) {
    before.resize(std::max<std::size_t>(before.size(), 4));
    before[2] = data[1] % 16;
    before[3] = 0;
  }

  tarnwick::MemoryFileSystem files;
  tarnwick::MemoryConsole console;
  console.columns = (flags & 4) != 0 ? 40 : 80;
  console.inputConsole = console.outputConsole = (flags & 8) != 0;
  const bool present = (flags & 16) == 0;
  if (present) {
    files.put(kSave, before);
  }
  if (data[2] != 0) {
    files.inject(faultFrom(data[2], data[3]));
  }

  tarnwick::MemoryInterruptions interruptions(files);
  const ExitStatus status = tarnwick::runTarnwick(files, console, interruptions);

  check(status == ExitStatus::Success || status == ExitStatus::Failure, "exit status");
  check(lineEndsAreCrLf(console.output), "line ends");
  check(files.openHandleCount() == 0, "handles left open");
  check(!interruptions.held(), "interruptions still held");
  const auto after = files.contents(kSave);
  check(after.has_value() == present, "the save was created or removed");
  if (!present || *after == before) {
    return 0;
  }
  // The save changed: only a patch may do that, and exactly so.
  const std::int16_t slot = wordAt(before, 2);
  check(status == ExitStatus::Success, "a failed run changed the save");
  check(wordAt(before, 8) == -3980, "a save of another year changed");
  check(slot >= 0 && slot <= 14, "a slot outside 0 to 14 was written");
  check(*after == tarnwick::testing::patched(before, slot), "the save changed beyond the patch");
  return 0;
}
