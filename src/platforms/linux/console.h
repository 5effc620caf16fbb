#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/held_console.h"

namespace tarnwick::linux {

// Standard output, and the keyboard through standard input's terminal.
class LinuxConsole final : public HeldConsole {
 public:
  LinuxConsole();
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;
  LinuxConsole(LinuxConsole&&) = delete;
  LinuxConsole& operator=(LinuxConsole&&) = delete;
  ~LinuxConsole();

  // Usage and version lines end in LF, as a Linux program's own text does.
  void writePlainLine(std::string_view line) override;
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  void put(std::string_view bytes) override;
  OutputFile look() override;
  std::optional<SaveMarks> marks() override;

 private:
  void show(std::string_view text) override;
  void showLineEnd() override;

  bool glyphsAsUtf8_;  // the terminal's locale takes UTF-8
};

// The bytes as their code page 437 glyphs, encoded as UTF-8, for a terminal.
std::string glyphsAsUtf8(std::string_view bytes);

// Puts /dev/null on each of standard input, output and error that is closed, so that no file the
// tool opens later can take its place and receive the tool's text.
void openClosedStandardDescriptors();

}  // namespace tarnwick::linux
