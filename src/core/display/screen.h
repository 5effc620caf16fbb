#pragma once

#include <string_view>

#include "system/console.h"

namespace tarnwick {

// Text as the tool writes it: a byte 13 or 10 inside text becomes a line end, and every other byte
// goes to the console unchanged.
class Screen {
 public:
  explicit Screen(Console& console) : console_(console) {}

  void text(std::string_view text);
  void lineEnd() { console_.writeLineEnd(); }
  Console& console() { return console_; }

 private:
  Console& console_;
};

}  // namespace tarnwick
