#pragma once

#include <string_view>

#include "system/console.h"
#include "system/output_hold.h"

namespace tarnwick {

// What a platform finds of its standard streams when its console starts.
struct StandardStreams {
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  // Standard output's file when it is one that may be the save: nothing is held when it is none.
  OutputFile outputFile;
};

// The shape of a console whose redirected output goes through the one OutputHold, so that no text
// goes into the save: on the console itself, text and line ends are shown through the platform's
// own screen calls; redirected, they go into the hold, which hands what may go out to put(), the
// platform's write of standard output, and asks it about standard output's file (look(),
// marks()). A platform adds its screen, width, cursor and key wait.
//
// The hold's last bytes go out through put(), which the platform's class defines, so its
// destructor calls finishOutput(): by the time this base's destructor runs, put() is gone.
class HeldConsole : public Console, public StandardOutput {
 public:
  HeldConsole(const HeldConsole&) = delete;
  HeldConsole& operator=(const HeldConsole&) = delete;
  HeldConsole(HeldConsole&&) = delete;
  HeldConsole& operator=(HeldConsole&&) = delete;

  void write(std::string_view text) final { outputIsConsole_ ? show(text) : output_.write(text); }
  void writeLineEnd() final { outputIsConsole_ ? showLineEnd() : output_.write("\r\n"); }
  // The tool's own ASCII text, shown as it stands, with CR LF.
  void writePlainLine(std::string_view line) override {
    write(line);
    writeLineEnd();
  }
  bool inputIsConsole() final { return inputIsConsole_; }
  bool outputIsConsole() final { return outputIsConsole_; }

  // Where the file system reports the files it opens, so that no text goes into the save.
  OutputHold& outputHold() { return output_; }

 protected:
  explicit HeldConsole(const StandardStreams& streams)
      : inputIsConsole_(streams.inputIsConsole),
        outputIsConsole_(streams.outputIsConsole),
        output_(*this, streams.outputFile) {}
  ~HeldConsole() = default;

  // Redirected output, whatever the console is.
  void hold(std::string_view bytes) { output_.write(bytes); }
  void finishOutput() { output_.finish(); }

 private:
  // Text and a line end on the console itself.
  virtual void show(std::string_view text) = 0;
  virtual void showLineEnd() = 0;

  bool inputIsConsole_;
  bool outputIsConsole_;
  OutputHold output_;
};

}  // namespace tarnwick
