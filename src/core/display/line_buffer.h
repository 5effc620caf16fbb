#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnwick {

// One line put together in place before it is written, so that a console shows it as one piece.
// Text past the capacity is dropped; the tool's own lines are far shorter.
template <std::size_t Capacity>
class LineBuffer {
 public:
  LineBuffer& operator<<(std::string_view text) {
    for (const char c : text) {
      if (length_ < chars_.size()) {
        chars_[length_++] = c;
      }
    }
    return *this;
  }
  std::string_view text() const { return {chars_.data(), length_}; }

 private:
  std::array<char, Capacity> chars_{};
  std::size_t length_ = 0;
};

}  // namespace tarnwick
