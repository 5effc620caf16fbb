#include "console.h"

namespace tarnwick::web {

void WebConsole::write(std::string_view text) {
  for (const char c : text) {
    if (length_ == buffer_.size()) {
      return;
    }
    buffer_[length_++] = static_cast<std::uint8_t>(c);
  }
}

void WebConsole::writePlainLine(std::string_view line) {
  write(line);
  write("\n");
}

}  // namespace tarnwick::web
