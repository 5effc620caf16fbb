#pragma once

#include <string_view>

#include "system/console.h"
#include "system/output_hold.h"

namespace tarnwick::windows {

// Standard output, and the keyboard through the console's input buffer. A standard handle that is
// missing, or a number that the process holds no handle under, is never used: its output is lost,
// and no file that a later open gives that number can receive it.
// Output to a disk file is held until the file system tells which file the save is (OutputHold),
// and is discarded if it is the output's own file.
class WindowsConsole final : public Console, public ByteSink {
 public:
  WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  WindowsConsole(WindowsConsole&&) = delete;
  WindowsConsole& operator=(WindowsConsole&&) = delete;
  ~WindowsConsole();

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
  void* input_;
  void* outputHandle_;
  bool inputIsConsole_;
  bool outputIsConsole_;
  OutputHold output_;
};

}  // namespace tarnwick::windows
