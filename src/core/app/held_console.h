#pragma once

#include <string_view>

#include "app/output_hold.h"
#include "system/console.h"
#include "system/standard_output.h"

namespace tarnwick {

// Standard output routed, once: on the console itself, text, line ends and the cursor are the
// platform's console's; redirected, the bytes go through the one OutputHold as they are, so that
// no text goes into the save, with CR LF at each line end and the platform's own line end after a
// plain line, and a cursor move adds nothing.
class HeldConsole final : public Console {
 public:
  HeldConsole(Console& console, StandardOutput& output, OutputHold& hold)
      : console_(console),
        output_(output),
        hold_(hold),
        outputIsConsole_(console.outputIsConsole()) {}

  void write(std::string_view text) override {
    outputIsConsole_ ? console_.write(text) : hold_.write(text);
  }
  void writeLineEnd() override { outputIsConsole_ ? console_.writeLineEnd() : hold_.write("\r\n"); }
  void writePlainLine(std::string_view line) override {
    if (outputIsConsole_) {
      console_.writePlainLine(line);
      return;
    }
    hold_.write(line);
    hold_.write(output_.plainLineEnd());
  }
  bool inputIsConsole() override { return console_.inputIsConsole(); }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override { return console_.width(); }
  void placeCursorAtColumn(int column) override {
    if (outputIsConsole_) {
      console_.placeCursorAtColumn(column);
    }
  }
  void waitForKey() override { console_.waitForKey(); }
  bool closesWithTheRun() override { return console_.closesWithTheRun(); }

 private:
  Console& console_;
  StandardOutput& output_;
  OutputHold& hold_;
  bool outputIsConsole_;
};

}  // namespace tarnwick
