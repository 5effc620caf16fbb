#pragma once

#include <string_view>

namespace tarnwick {

// The console: text shown on it, and the keyboard. Where standard output is not the console, the
// run sends its text through StandardOutput instead (HeldConsole), so a platform's console only
// ever shows text on the console. A failed write changes nothing about the run, so none of these
// report failures.
class Console {
 public:
  // Text without a line end; it never holds the bytes 13 or 10.
  virtual void write(std::string_view text) = 0;
  // CR LF.
  virtual void writeLineEnd() = 0;
  // One line of the tool's own plain ASCII text (usage, version) with the platform's usual line
  // end, shown as it stands.
  virtual void writePlainLine(std::string_view line) = 0;
  virtual bool inputIsConsole() = 0;
  virtual bool outputIsConsole() = 0;
  // The console's text width in columns.
  virtual int width() = 0;
  // Places the cursor at a column (from 1) of its line.
  virtual void placeCursorAtColumn(int column) = 0;
  // A brief pause, every waiting key discarded, one key read without echo, waiting keys discarded.
  virtual void waitForKey() = 0;
  // Whether the console goes away as the run ends, taking what the run printed with it: a window
  // that was opened for the tool alone, as Windows opens one for a program started from Explorer.
  // Nowhere else can a console tell, so it is no unless a platform says otherwise.
  virtual bool closesWithTheRun() { return false; }

 protected:
  Console() = default;
  Console(const Console&) = default;
  Console& operator=(const Console&) = default;
  ~Console() = default;
};

}  // namespace tarnwick
