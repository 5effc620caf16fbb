#pragma once

#include <string_view>

#include "platform/console.h"

namespace tarnwick::dos {

// Standard output and the keyboard. On the console every byte is put on the screen through the
// BIOS as its glyph (the screen's character set is the saves' own code page 437); redirected
// output gets the bytes as they are.
class DosConsole final : public Console {
 public:
  DosConsole();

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
