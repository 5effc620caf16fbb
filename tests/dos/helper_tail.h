// Command-tail parsing shared by the DOSBox test helpers: words separated by spaces, numbers in
// decimal or (with a trailing h) hexadecimal.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::dos_test {

// Splits off the first word of `rest`, leaving what follows it.
inline std::string_view nextWord(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') {
    rest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != ' ') {
    ++end;
  }
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

inline std::uint16_t parseNumber(std::string_view word) {
  const bool hex = !word.empty() && (word.back() == 'h' || word.back() == 'H');
  if (hex) {
    word.remove_suffix(1);
  }
  std::uint16_t value = 0;
  for (const char c : word) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    value = static_cast<std::uint16_t>(value * (hex ? 16u : 10u) + digit);
  }
  return value;
}

}  // namespace tarnwick::dos_test
