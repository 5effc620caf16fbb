// Writing the files that the DOSBox test helpers leave for the test to read: a new file by a name
// from the command tail, and numbers in decimal.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dos/calls.h"

namespace tarnwick::dos_test {

// INT 21h 3Ch: creates (or empties) the file `name`; fails for an empty name or one too long for
// a DOS path. Kept out of dos/calls.h on purpose: the tool itself never creates a file.
inline dos::Result createFile(std::string_view name) {
  static std::array<char, 80> asciiz;
  if (name.empty() || name.size() >= asciiz.size()) {
    return {0, true};
  }
  name.copy(asciiz.data(), name.size());
  asciiz[name.size()] = '\0';
  std::uint16_t ax = 0x3C00;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "c"(0), "d"(asciiz.data()) : "memory");
  return {ax, carry};
}

// Writes `value` in decimal at `at`; returns the count of digits.
inline std::size_t putDecimal(char* at, std::uint32_t value) {
  std::array<char, 10> digits{};
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < digits.size());
  for (std::size_t i = 0; i < count; ++i) {
    at[i] = digits[count - 1 - i];
  }
  return count;
}

}  // namespace tarnwick::dos_test
