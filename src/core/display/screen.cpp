#include "display/screen.h"

namespace tarnwick {

void Screen::text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t lineBreak = text.find_first_of("\r\n");
    if (lineBreak == std::string_view::npos) {
      console_.write(text);
      return;
    }
    if (lineBreak > 0) {
      console_.write({text.data(), lineBreak});
    }
    console_.writeLineEnd();
    text.remove_prefix(lineBreak + 1);
  }
}

}  // namespace tarnwick
