#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::dos {

// Standard output and the keyboard. On the console every byte is put on the screen through the
// BIOS as its glyph (the screen's character set is the saves' own code page 437); redirected
// output gets the bytes as they are, which the run discards from the start where DOS names
// standard output's file like the save (OutputHold).
class DosConsole final : public Console, public StandardOutput {
 public:
  DosConsole();
  DosConsole(const DosConsole&) = delete;
  DosConsole& operator=(const DosConsole&) = delete;
  DosConsole(DosConsole&&) = delete;
  DosConsole& operator=(DosConsole&&) = delete;
  ~DosConsole() = default;

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  void put(std::string_view bytes) override;
  // Told once, at the start, from standard output's system file table entry: the save's name, or
  // no file the run must keep its text out of.
  OutputFile describe() override { return output_; }
  std::string_view plainLineEnd() override { return "\r\n"; }

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  OutputFile output_;
};

}  // namespace tarnwick::dos
