// TARNWICK.COM: the tool's entry on DOS. The start-up (crt0.S) hands over the command tail from
// the PSP; its words are the arguments, as argv is elsewhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The command tail as words between blanks and tabs. The tail holds at most 127 characters, so at
// most 64 words.
class Words {
 public:
  explicit Words(std::string_view tail) {
    while (count_ < words_.size()) {
      while (!tail.empty() && isBlank(tail.front())) {
        tail.remove_prefix(1);
      }
      if (tail.empty()) {
        break;
      }
      std::size_t end = 0;
      while (end < tail.size() && !isBlank(tail[end])) {
        ++end;
      }
      words_[count_++] = tail.substr(0, end);
      tail.remove_prefix(end);
    }
  }
  std::span<const std::string_view> all() const { return std::span(words_).first(count_); }

 private:
  std::array<std::string_view, 64> words_{};
  std::size_t count_ = 0;
};

}  // namespace

// Returns the exit status, which the start-up ends the program with through INT 21h 4Ch; by then
// every vector the run hooked is back as it was.
extern "C" int dosMain(const char* tail, unsigned length) {
  const tarnwick::dos::RunInterrupts interrupts;
  tarnwick::dos::DosConsole console;
  tarnwick::dos::DosFileSystem files;
  tarnwick::dos::DosPaths paths;
  // The handlers hooked above hold the interrupt keys and critical errors for the whole run.
  tarnwick::NoInterruptions interruptions;
  const Words words(std::string_view(tail, length));
  return static_cast<int>(tarnwick::runTarnwick(
      files, console, console, interruptions,
      {words.all(), tarnwick::Platform::Dos, "More in README.TXT, beside TARNWICK.COM", &paths}));
}
