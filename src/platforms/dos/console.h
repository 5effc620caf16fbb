#pragma once

#include <cstdint>
#include <string_view>

#include "file_system.h"
#include "file_table.h"
#include "system/console.h"
#include "system/output_hold.h"

namespace tarnwick::dos {

// Standard output and the keyboard. On the console every byte is put on the screen through the
// BIOS as its glyph (the screen's character set is the saves' own code page 437); redirected
// output gets the bytes as they are, kept out of the save where DOS can tell (OutputHold) from
// the opens that the file system reports.
class DosConsole final : public Console, public ByteSink {
 public:
  // `saveName`: the name that every open of the run asks for.
  explicit DosConsole(const FcbName& saveName);
  DosConsole(const DosConsole&) = delete;
  DosConsole& operator=(const DosConsole&) = delete;
  ~DosConsole();

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  // Where the file system reports the files it opens, so that no text goes into the save.
  OutputHold& outputHold() { return output_; }

  void put(std::string_view bytes) override;

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  OutputHold output_;
};

}  // namespace tarnwick::dos
