#pragma once

#include <string>
#include <string_view>

#include "system/console.h"
#include "system/output_hold.h"

namespace tarnwick::linux {

// Standard output, and the keyboard through standard input's terminal.
class LinuxConsole final : public Console, public ByteSink {
 public:
  LinuxConsole();
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;
  ~LinuxConsole();

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsTerminal_; }
  bool outputIsConsole() override { return outputIsTerminal_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

  // Where the file system reports the files it opens, so that no text goes into the save.
  OutputHold& outputHold() { return output_; }

  void put(std::string_view bytes) override;

 private:
  OutputHold output_;
  bool inputIsTerminal_;
  bool outputIsTerminal_;
  bool glyphsAsUtf8_;  // the terminal's locale takes UTF-8
};

// The bytes as their code page 437 glyphs, encoded as UTF-8, for a terminal.
std::string glyphsAsUtf8(std::string_view bytes);

// Puts /dev/null on each of standard input, output and error that is closed, so that no file the
// tool opens later can take its place and receive the tool's text.
void openClosedStandardDescriptors();

}  // namespace tarnwick::linux
