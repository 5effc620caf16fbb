#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "file_system.h"
#include "file_table.h"
#include "system/held_console.h"

namespace tarnwick::dos {

// Standard output and the keyboard. On the console every byte is put on the screen through the
// BIOS as its glyph (the screen's character set is the saves' own code page 437); redirected
// output gets the bytes as they are, kept out of the save where DOS can tell (OutputHold) from
// the opens that the file system reports.
class DosConsole final : public HeldConsole {
 public:
  // `saveName`: the name that every open of the run asks for.
  explicit DosConsole(const FcbName& saveName);
  DosConsole(const DosConsole&) = delete;
  DosConsole& operator=(const DosConsole&) = delete;
  DosConsole(DosConsole&&) = delete;
  DosConsole& operator=(DosConsole&&) = delete;
  ~DosConsole();

  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  void put(std::string_view bytes) override;
  OutputFile look() override;
  std::optional<SaveMarks> marks() override;

 private:
  void show(std::string_view text) override;
  void showLineEnd() override;
};

}  // namespace tarnwick::dos
