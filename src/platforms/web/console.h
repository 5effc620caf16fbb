#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "system/console.h"

namespace tarnwick::web {

// The console of a page: the text is collected as the tool writes it, every byte unchanged and
// CR LF at each line end, for the page to show as an 80-column terminal would. The page has no
// key stream, so the input is no console and the run never waits for a key.
class WebConsole final : public Console {
 public:
  // Text past the buffer's end is dropped; a run writes a few hundred bytes at most.
  explicit WebConsole(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

  std::size_t length() const { return length_; }

  void write(std::string_view text) override;
  void writeLineEnd() override { write("\r\n"); }
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return false; }
  bool outputIsConsole() override { return false; }
  int width() override { return kWidth; }
  // The text is collected as output to a file is, so the move adds nothing.
  void placeCursorAtColumn(int) override {}
  void waitForKey() override {}

 private:
  static constexpr int kWidth = 80;

  std::span<std::uint8_t> buffer_;
  std::size_t length_ = 0;
};

}  // namespace tarnwick::web
