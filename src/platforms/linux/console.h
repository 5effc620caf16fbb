#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::linux_os {

// Standard output, and the keyboard through standard input's terminal. On a terminal the text is
// shown here; redirected, the run sends it through its hold to put(), and this class writes
// whatever it is given as it is.
class LinuxConsole final : public Console, public StandardOutput {
 public:
  LinuxConsole();
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;
  LinuxConsole(LinuxConsole&&) = delete;
  LinuxConsole& operator=(LinuxConsole&&) = delete;
  ~LinuxConsole() = default;

  void write(std::string_view text) override;
  void writeLineEnd() override;
  // Usage and version lines end in LF, as a Linux program's own text does.
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  void put(std::string_view bytes) override;
  // A regular file's name is learnt from /proc/self/fd/1, and believed only where a stat of that
  // path reaches descriptor 1's own file: a /proc that is no procfs, or a file deleted since,
  // leaves it unknown.
  OutputFile describe() override;
  std::string_view plainLineEnd() override { return "\n"; }

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  bool glyphsAsUtf8_;  // the terminal's locale takes UTF-8
};

// The bytes as their code page 437 glyphs, encoded as UTF-8, for a terminal.
std::string glyphsAsUtf8(std::string_view bytes);

// Puts /dev/null on each of standard input, output and error that is closed, so that no file the
// tool opens later can take its place and receive the tool's text.
void openClosedStandardDescriptors();

}  // namespace tarnwick::linux_os
