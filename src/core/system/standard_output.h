#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "system/file_system.h"

namespace tarnwick {

// Whether standard output's own name, the last part of its path as its platform learns it for the
// open descriptor or handle, is the save's: Unknown where the name cannot be learnt or believed.
enum class OutputName { Unknown, Save, Other };

// Standard output as its platform tells it: no file (a terminal, a pipe, a device, or a file that
// its platform cannot name), a file with its identity, length and name, or a kind that could not
// be told.
struct OutputFile {
  enum class Kind { None, File, Unknown };
  Kind kind = Kind::None;
  FileIdentity identity{};
  std::optional<std::int64_t> size;  // nothing where its platform cannot learn it unharmed
  OutputName name = OutputName::Unknown;
  // Where its platform tells the file's index but not its device or volume (Wine, for a Unix file
  // it was handed as standard output): then a file of that index on any device may be this one.
  bool deviceUntold = false;
  // The last part of its own name, where that is learnt and believed (`name` is not Unknown).
  FinalName ownName{};

  // Whether a file that a lookup or an open found may be this one.
  constexpr bool mayBe(const FileIdentity& file) const {
    return file.index == identity.index && (deviceUntold || file.device == identity.device);
  }
};

// Standard output as the platform's console gives it to the run: its raw write, what it is, and the
// line end of the platform's own plain text (usage, version).
class StandardOutput {
 public:
  // The bytes as they are, everything the platform can write; a failed write only loses them.
  virtual void put(std::string_view bytes) = 0;
  // Standard output's file as it is now.
  virtual OutputFile describe() = 0;
  virtual std::string_view plainLineEnd() = 0;

 protected:
  StandardOutput() = default;
  StandardOutput(const StandardOutput&) = default;
  StandardOutput& operator=(const StandardOutput&) = default;
  ~StandardOutput() = default;
};

}  // namespace tarnwick
