#pragma once

#include <algorithm>
#include <string_view>

namespace tarnwick {

// The save's name is found without regard to letter case, as the file system that the save format
// comes from finds it: ASCII letters only, whatever the locale.
constexpr char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toUpperAscii(x) == toUpperAscii(y);
         });
}

}  // namespace tarnwick
