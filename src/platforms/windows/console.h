#pragma once

#include <optional>
#include <string_view>

#include "system/held_console.h"

namespace tarnwick::windows {

// Standard output, and the keyboard through the console's input buffer. A standard handle that is
// missing, or a number that the process holds no handle under, is never used: its output is lost,
// and no file that a later open gives that number can receive it.
// Output to a disk file is held until the file system tells which file the save is (OutputHold),
// and is discarded if it is the output's own file.
class WindowsConsole final : public HeldConsole {
 public:
  WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  WindowsConsole(WindowsConsole&&) = delete;
  WindowsConsole& operator=(WindowsConsole&&) = delete;
  ~WindowsConsole();

  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;
  bool closesWithTheRun() override;

  void put(std::string_view bytes) override;
  OutputFile look() override;
  std::optional<SaveMarks> marks() override;

 private:
  struct Handles {
    void* input;
    void* output;
  };
  explicit WindowsConsole(const Handles& handles);

  void show(std::string_view text) override;
  void showLineEnd() override;

  void* input_;
  void* outputHandle_;
};

}  // namespace tarnwick::windows
