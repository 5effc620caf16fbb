#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "failure/error_number.h"

namespace tarnwick {

// One row of a platform's error table: the operating system's code and the tool's error for it.
template <class Code>
using ErrorRow = std::pair<Code, ErrorNumber>;

// The tool's error for an operating system's code, from the platform's one table; a code that the
// table does not name is "Path/File access error".
template <class Code, std::size_t kRows>
constexpr ErrorNumber errorIn(const std::array<ErrorRow<Code>, kRows>& table,
                              std::type_identity_t<Code> code) {
  for (const auto& [value, number] : table) {
    if (value == code) {
      return number;
    }
  }
  return ErrorNumber::PathFileAccessError;
}

}  // namespace tarnwick
