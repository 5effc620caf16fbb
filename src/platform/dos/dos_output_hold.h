// Standard output's text kept out of the save, as far as DOS can tell one file from another.
// Header-only and free of DOS calls, so that its decisions are tested on any machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/dos/dos_file_table.h"

namespace tarnwick::dos {

// `TARNWICK >> CIVIL0.SVE` makes standard output the save itself. When standard output is a file
// that carries the save's name and its table entry tells which file it is, its text is held until
// an open of the save tells which file the save is: the same file, and the text is dropped from
// then on, as if standard output were closed; another, and the held text is written and later
// text goes straight out. Every later open is compared too. "No such file" shows that the save is
// elsewhere. Text still held when the run ends is dropped: no open showed that it was not going
// into the save.
//
// Where an entry cannot be read (DOS older than 3.1, a DOS or emulator that does not answer the
// table calls or gives no real entry, a file on a network drive), DOS cannot tell, and the text
// is written as it comes, as it always was. A file of another name is never the save, and is
// written at once.
class OutputHold {
 public:
  using Writer = void (*)(std::string_view bytes);
  // The tool prints one line before its first open and under 300 bytes in a whole run.
  static constexpr std::size_t kCapacity = 512;

  OutputHold(Writer writer, const std::optional<FileTableIdentity>& output, const FcbName& saveName)
      : writer_(writer) {
    if (output && output->name == saveName) {
      output_ = output;
      state_ = State::Holding;
    }
  }

  // Whether an open has something to decide, so that the table calls are made only then.
  bool watching() const { return output_.has_value() && state_ != State::Discarding; }

  void write(std::string_view bytes) {
    switch (state_) {
      case State::Writing:
        writer_(bytes);
        break;
      case State::Holding:
        // More than the tool ever prints before the save is known. Writing it now could put it
        // into the save, and the buffer cannot keep it, so it all goes as text for the save would.
        if (bytes.size() > held_.size() - heldSize_) {
          state_ = State::Discarding;
          heldSize_ = 0;
          break;
        }
        std::copy(bytes.begin(), bytes.end(),
                  held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
        heldSize_ += bytes.size();
        break;
      case State::Discarding:
        break;
    }
  }

  // An open of the save's name succeeded; `file` is what its entry names, or nothing. Standard
  // output's own entry could be read, so one that cannot is of another kind: another file.
  void reached(const std::optional<FileTableIdentity>& file) {
    if (!watching()) {
      return;
    }
    if (file && *file == *output_) {
      state_ = State::Discarding;
      heldSize_ = 0;
      return;
    }
    release();
  }

  // An open found no file of the save's name here: standard output's file is another one.
  void foundNone() { release(); }

 private:
  enum class State { Writing, Holding, Discarding };

  void release() {
    if (state_ != State::Holding) {
      return;
    }
    state_ = State::Writing;
    writer_(std::string_view(held_.data(), heldSize_));
    heldSize_ = 0;
  }

  Writer writer_;
  std::optional<FileTableIdentity> output_;
  State state_ = State::Writing;
  std::array<char, kCapacity> held_{};
  std::size_t heldSize_ = 0;
};

}  // namespace tarnwick::dos
