#pragma once

#include <string>
#include <utility>

namespace tarnwick {

// The save's name: an empty directory prefix, "civil", the save number's digit and ".sve". Having
// no directory part, it is looked up in the current directory at each open.
class SaveFileName {
 public:
  static SaveFileName forSave(int number) {
    return SaveFileName(std::string("civil") + static_cast<char>('0' + number) + ".sve");
  }
  const std::string& text() const { return text_; }

 private:
  explicit SaveFileName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace tarnwick
