#pragma once

#include <string_view>

namespace tarnwick {

// Standard output and the keyboard. A failed write changes nothing about the run, so none of
// these report failures.
class Console {
 public:
  virtual ~Console() = default;

  // Text without a line end; it never holds the bytes 13 or 10.
  virtual void write(std::string_view text) = 0;
  // CR LF.
  virtual void writeLineEnd() = 0;
  virtual bool inputIsConsole() = 0;
  virtual bool outputIsConsole() = 0;
  // The console's text width in columns.
  virtual int width() = 0;
  // Places the cursor at a column (from 1) of its line; adds nothing to a file or a pipe.
  virtual void placeCursorAtColumn(int column) = 0;
  // A brief pause, every waiting key discarded, one key read without echo, waiting keys discarded.
  virtual void waitForKey() = 0;
};

}  // namespace tarnwick
