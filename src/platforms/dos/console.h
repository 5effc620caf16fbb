#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "file_table.h"
#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::dos {

// The name of the file behind a DOS handle, as its system file table entry names it, where DOS
// shows one that is plausibly the handle's; `information` is the handle's device information.
std::optional<FcbName> entryNameOf(std::uint16_t handle, std::uint16_t information);

// Standard output, handle 1: its raw bytes and what it is. Whether it is the console, and which
// file it is, are told once, as the run starts.
class DosStandardOutput final : public StandardOutput {
 public:
  DosStandardOutput();

  bool isConsole() const { return isConsole_; }

  void put(std::string_view bytes) override;
  // Told once, at the start, from standard output's system file table entry: the save's name, a
  // file of another name (held until an open of the save tells whether it is that file), or no
  // file the run must keep its text out of.
  OutputFile describe() override { return output_; }
  std::string_view plainLineEnd() override { return "\r\n"; }

 private:
  bool isConsole_;
  OutputFile output_;
};

// The screen and the keyboard. Every byte is put on the screen through the BIOS as its glyph (the
// screen's character set is the saves' own code page 437).
class DosConsole final : public Console {
 public:
  explicit DosConsole(bool outputIsConsole);

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
};

}  // namespace tarnwick::dos
