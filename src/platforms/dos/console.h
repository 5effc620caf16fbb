#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "file_system.h"
#include "file_table.h"
#include "system/console.h"
#include "system/output_hold.h"

namespace tarnwick::dos {

// Standard output and the keyboard. On the console every byte is put on the screen through the
// BIOS as its glyph (the screen's character set is the saves' own code page 437); redirected
// output gets the bytes as they are, which the run keeps out of the save where DOS can tell
// (OutputHold) from the opens that the file system reports.
class DosConsole final : public Console, public StandardOutput {
 public:
  // `saveName`: the name that every open of the run asks for.
  explicit DosConsole(const FcbName& saveName);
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
  // Told once, at the start: DOS always tells what standard output is, and its name is not
  // learnt here yet, so it is always unknown.
  OutputFile describe() override { return output_; }
  std::string_view plainLineEnd() override { return "\r\n"; }

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  OutputFile output_;
};

}  // namespace tarnwick::dos
