// TARNWICK.COM: the tool's entry on DOS. The start-up (crt0.S) hands over the command tail from
// the PSP; its first word is the first argument, as argv[1] is elsewhere.
#include <cstdint>
#include <string_view>

#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"
#include "save/save_file_name.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view firstWord(std::string_view tail) {
  while (!tail.empty() && isBlank(tail.front())) {
    tail.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < tail.size() && !isBlank(tail[end])) {
    ++end;
  }
  return tail.substr(0, end);
}

}  // namespace

// Returns the exit status, which the start-up ends the program with through INT 21h 4Ch; by then
// every vector the run hooked is back as it was.
extern "C" int dosMain(const char* tail, unsigned length) {
  const tarnwick::dos::RunInterrupts interrupts;
  // Standard output learns which file the save is, to keep the tool's text out of it.
  static constexpr tarnwick::dos::FcbName kSaveName =
      tarnwick::dos::fcbNameOf(tarnwick::SaveFileName::forSave(0).text());
  tarnwick::dos::DosConsole console(kSaveName);
  tarnwick::dos::DosFileSystem files;
  // The handlers hooked above hold the interrupt keys and critical errors for the whole run.
  tarnwick::NoInterruptions interruptions;
  return static_cast<int>(tarnwick::runTarnwick(files, console, console, interruptions,
                                                firstWord(std::string_view(tail, length)),
                                                "More in README.TXT, beside TARNWICK.COM"));
}
