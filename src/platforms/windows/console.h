#pragma once

#include <optional>
#include <string_view>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::windows {

// Standard output's handle: its raw bytes and what it is. A standard handle that is missing, or a
// number that the process holds no handle under, is never used: its output is lost, and no file
// that a later open gives that number can receive it. Whether it is the console is looked at once,
// as the run starts, for the console too.
class WindowsStandardOutput final : public StandardOutput {
 public:
  WindowsStandardOutput();

  void* handle() const { return handle_; }  // nothing where the process holds none
  bool isConsole() const { return isConsole_; }

  void put(std::string_view bytes) override;
  // Standard output's file with its own name, where the handle tells them.
  OutputFile describe() override;
  std::string_view plainLineEnd() override { return "\r\n"; }

 private:
  void* handle_;
  bool isConsole_;
};

// The console: text shown on standard output's console as code page 437 glyphs, and the keyboard
// through the console's input buffer.
class WindowsConsole final : public Console {
 public:
  explicit WindowsConsole(const WindowsStandardOutput& output);

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;
  bool closesWithTheRun() override;

 private:
  void* input_;
  void* outputHandle_;
  bool inputIsConsole_;
  bool outputIsConsole_;
};

}  // namespace tarnwick::windows
