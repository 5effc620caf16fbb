#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "save/ascii_case.h"
#include "system/standard_output.h"

namespace tarnwick {

// The save's name: an empty directory prefix, "civil", the save number's digit and ".sve". Having
// no directory part, it is looked up in the current directory at each open.
class SaveFileName {
 public:
  static constexpr SaveFileName forSave(int number) {
    SaveFileName name;
    constexpr std::string_view kStem = "civil";
    constexpr std::string_view kExtension = ".sve";
    std::size_t at = 0;
    for (const char c : kStem) {
      name.text_[at++] = c;
    }
    name.text_[at++] = static_cast<char>('0' + number);
    for (const char c : kExtension) {
      name.text_[at++] = c;
    }
    return name;
  }
  constexpr std::string_view text() const { return {text_.data(), text_.size()}; }

 private:
  SaveFileName() = default;
  std::array<char, 10> text_{};
};

// The one save the tool works on: the game's first.
inline constexpr SaveFileName kSaveName = SaveFileName::forSave(0);

// The rule every platform names its standard output by: the save's name in any letter case, in any
// folder.
constexpr OutputName outputNameOf(std::string_view lastPart) {
  return equalsIgnoringAsciiCase(lastPart, kSaveName.text()) ? OutputName::Save : OutputName::Other;
}

}  // namespace tarnwick
