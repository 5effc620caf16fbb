#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick {

// A console in memory: what was written, where the cursor was placed, how often a key was awaited.
// As a standard output it describes itself as `file` (a pipe unless told otherwise), and as
// `fileLater` once asked again where that is given.
class MemoryConsole final : public Console, public StandardOutput {
 public:
  std::string output;
  OutputFile file{};
  std::optional<OutputFile> fileLater;
  int describes = 0;
  int columns = 80;
  bool inputConsole = false;
  bool outputConsole = false;
  bool closesWithRun = false;
  std::vector<std::pair<std::size_t, int>> cursorMoves;  // (output length then, column)
  int keyWaits = 0;
  std::function<void()> onKeyWait;

  void write(std::string_view text) override { output += text; }
  void writeLineEnd() override { output += "\r\n"; }
  void writePlainLine(std::string_view line) override {
    output += line;
    output += '\n';
  }
  bool inputIsConsole() override { return inputConsole; }
  bool outputIsConsole() override { return outputConsole; }
  int width() override { return columns; }
  bool closesWithTheRun() override { return closesWithRun; }
  void placeCursorAtColumn(int column) override { cursorMoves.emplace_back(output.size(), column); }
  void put(std::string_view bytes) override { output += bytes; }
  OutputFile describe() override { return ++describes > 1 && fileLater ? *fileLater : file; }
  std::string_view plainLineEnd() override { return plainEnd; }
  std::string plainEnd = "\n";  // as redirected through the hold: "\r\n" on Windows and DOS
  void waitForKey() override {
    ++keyWaits;
    if (onKeyWait) {
      onKeyWait();
    }
  }
};

}  // namespace tarnwick
