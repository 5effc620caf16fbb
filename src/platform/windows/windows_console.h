#pragma once

#include <string_view>

#include "platform/console.h"

namespace tarnwick::windows {

// Standard output, and the keyboard through the console's input buffer.
class WindowsConsole final : public Console {
 public:
  WindowsConsole();

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

 private:
  void* input_;
  void* output_;
  bool inputIsConsole_;
  bool outputIsConsole_;
};

// Ctrl+C and Ctrl+Break must not end a run.
void ignoreInterrupts();

}  // namespace tarnwick::windows
