#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick::linux_os {

// Standard output, descriptor 1: its raw bytes and what it is. Whether it is a terminal is looked
// at once, as the run starts, for the console too.
class LinuxStandardOutput final : public StandardOutput {
 public:
  LinuxStandardOutput();

  bool isTerminal() const { return isTerminal_; }

  void put(std::string_view bytes) override;
  // A regular file's name is learnt from /proc/self/fd/1, and believed only where a stat of that
  // path reaches descriptor 1's own file: a /proc that is no procfs, or a file deleted since,
  // leaves it unknown.
  OutputFile describe() override;
  // Usage and version lines end in LF, as a Linux program's own text does.
  std::string_view plainLineEnd() override { return "\n"; }

 private:
  bool isTerminal_;
};

// The terminal: text shown on standard output's terminal, and the keyboard through standard
// input's.
class LinuxConsole final : public Console {
 public:
  explicit LinuxConsole(bool outputIsTerminal);

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

 private:
  bool inputIsConsole_;
  bool outputIsConsole_;
  bool glyphsAsUtf8_;  // the terminal's locale takes UTF-8
};

// A byte as its code page 437 glyph, encoded as UTF-8 (one to three bytes), for a terminal.
class Utf8Glyph {
 public:
  explicit Utf8Glyph(std::uint8_t byte);
  std::string_view text() const { return {units_.data(), size_}; }

 private:
  std::array<char, 3> units_{};
  std::size_t size_ = 0;
};

// Puts /dev/null on each of standard input, output and error that is closed, so that no file the
// tool opens later can take its place and receive the tool's text.
void openClosedStandardDescriptors();

}  // namespace tarnwick::linux_os
