#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick {

// A number in decimal, right-aligned in a field of at least `width` characters padded with spaces;
// no sign, no leading zeros, 0 as the digit 0. Held in place, as the tool builds without a heap.
class Decimal {
 public:
  constexpr explicit Decimal(std::uint32_t value, std::size_t width = 0) {
    std::size_t at = chars_.size();
    do {
      chars_[--at] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (chars_.size() - at < width && at > 0) {
      chars_[--at] = ' ';
    }
    start_ = at;
  }
  constexpr std::string_view text() const {
    return {chars_.data() + start_, chars_.size() - start_};
  }

 private:
  std::array<char, 10> chars_{};
  std::size_t start_ = 0;
};

}  // namespace tarnwick
