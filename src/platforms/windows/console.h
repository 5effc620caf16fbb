#pragma once

#include <optional>
#include <string_view>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::windows {

// Standard output, and the keyboard through the console's input buffer. A standard handle that is
// missing, or a number that the process holds no handle under, is never used: its output is lost,
// and no file that a later open gives that number can receive it.
// On the console the text is shown here; redirected, the run sends it through its hold to put(),
// and this class writes whatever it is given as it is.
class WindowsConsole final : public Console, public StandardOutput {
 public:
  WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  WindowsConsole(WindowsConsole&&) = delete;
  WindowsConsole& operator=(WindowsConsole&&) = delete;
  ~WindowsConsole() = default;

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;
  bool closesWithTheRun() override;

  void put(std::string_view bytes) override;
  // Standard output's file with its own name, where the handle tells them (outputBehind).
  OutputFile describe() override;
  std::string_view plainLineEnd() override { return "\r\n"; }

 private:
  struct Handles {
    void* input;
    void* output;
  };
  explicit WindowsConsole(const Handles& handles);

  void* input_;
  void* outputHandle_;
  bool inputIsConsole_;
  bool outputIsConsole_;
};

}  // namespace tarnwick::windows
