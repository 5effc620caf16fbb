#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "system/file_system.h"

namespace tarnwick {

// The slot and the year as a file holds them (bytes 2 and 3, 8 and 9): bytes that every run reads,
// and that tell two saves of the same length apart.
using SaveMarks = std::array<std::uint8_t, 4>;
inline constexpr std::int64_t kSaveMarksOffset = 2;  // read as the 8 bytes from here on
inline constexpr std::size_t kSaveMarksSpan = 8;
constexpr SaveMarks saveMarksOf(const std::array<std::uint8_t, kSaveMarksSpan>& bytes) {
  return {bytes[0], bytes[1], bytes[6], bytes[7]};
}

// Standard output as its platform tells it: no file (a terminal, a pipe, a device, or a file that
// its platform cannot name), a file with its identity and length, or a kind that could not be told.
struct OutputFile {
  enum class Kind { None, File, Unknown };
  Kind kind = Kind::None;
  FileIdentity identity{};
  std::optional<std::int64_t> size;  // nothing where its platform cannot learn it unharmed
};

// What a lookup or an open of the save's name found: which file, its length where it is a regular
// file, and after an open the save's marks, where they were asked for and could be read.
struct SaveFound {
  FileIdentity identity{};
  std::optional<std::int64_t> size;
  std::optional<SaveMarks> marks;
};

// Standard output as the held output uses it: where the held text goes once it may go out, and
// what the hold asks of its file.
class StandardOutput {
 public:
  virtual void put(std::string_view bytes) = 0;
  // Standard output's file as it is now.
  virtual OutputFile look() = 0;
  // The marks as standard output's file holds them, read without moving its offset; nothing
  // where they cannot be read.
  virtual std::optional<SaveMarks> marks() = 0;

 protected:
  StandardOutput() = default;
  StandardOutput(const StandardOutput&) = default;
  StandardOutput& operator=(const StandardOutput&) = default;
  ~StandardOutput() = default;
};

// Standard output's text, kept out of the save. A standard output that is a file may be the save
// itself (`tarnwick 1<>civil0.sve`, `tarnwick >>civil0.sve`), so its text is held until the file
// system tells which file the save is: every lookup and every open of the save's name is compared
// with standard output's file. Once one of them is that file, the text is discarded from then on,
// as if standard output were closed; once an open reaches another file, or no file goes by the
// save's name, the text goes out. A run that ends with text still held (no open succeeded) sends
// it out when every lookup found another file or none, and discards it when one could not tell:
// a report that cannot be shown is lost, the save is not.
//
// The same file can reach the tool under two identities, through another view of its folder (a
// FUSE mount, an overlay, a network mount), so a file of standard output's length counts as the
// save too, unless after an open both files show their marks and these differ: a report onto
// another file of exactly the save's length may then be lost, never the save. A standard output
// whose kind could not be told is held as a file, and asked again when the hold decides; if it
// still cannot be told, the text is discarded.
//
// The tool prints under 400 bytes before an open decides, its whole output after a failed trap
// included; text beyond the capacity is discarded like text for the save, as it could not be
// written safely either.
class OutputHold {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // `output`: standard output's file as its console found it at the start; nothing is held when it
  // is no file.
  OutputHold(StandardOutput& sink, const OutputFile& output)
      : sink_(sink),
        output_(output),
        state_(output.kind == OutputFile::Kind::None ? State::Writing : State::Holding) {}

  void write(std::string_view bytes) {
    switch (state_) {
      case State::Writing:
        sink_.put(bytes);
        break;
      case State::Holding:
        if (bytes.size() > held_.size() - heldSize_) {
          state_ = State::Discarding;
          break;
        }
        for (const char byte : bytes) {
          held_[heldSize_++] = byte;
        }
        break;
      case State::Discarding:
        break;
    }
  }

  // Whether what an open finds can still change anything.
  bool watching() const {
    return output_.kind != OutputFile::Kind::None && state_ != State::Discarding;
  }
  // Whether an open that reached a file of this length should read the save's marks: only they
  // can then tell it from standard output's file.
  bool wantsMarks(std::int64_t size) const {
    return watching() && output_.kind == OutputFile::Kind::File && output_.size == size;
  }

  // The lookup found this file under the save's name; the open that follows may still fail, or
  // reach another file if the entry is swapped meanwhile, so only an open lets the text out. A file
  // of standard output's length may be the save seen another way, which only the marks that an
  // open reads can tell: until one does, it counts as the save.
  void found(const SaveFound& file) {
    if (!isTheSaveByLength(file)) {
      isTheSave(file);
    }
  }
  // An open of the save's name reached this file; nothing when its platform cannot name it, and
  // since it could name standard output's, that is another file.
  void reached(const std::optional<SaveFound>& file) {
    if (!file || !isTheSave(*file)) {
      release();
    }
  }
  // No file goes by the save's name.
  void foundNone() {
    if (knowOutput()) {
      release();
    }
  }
  // It is not known which file goes by the save's name.
  void lookupFailed() { unsure_ = true; }

  // The end of the run: text still held had no open to decide it.
  void finish() {
    if (state_ == State::Holding && (unsure_ || !knowOutput())) {
      state_ = State::Discarding;
    }
    release();
  }

 private:
  enum class State { Writing, Holding, Discarding };

  // Standard output's kind, asked again where it could not be told; still untold, the text is
  // discarded. False once it is discarded.
  bool knowOutput() {
    if (state_ == State::Holding && output_.kind == OutputFile::Kind::Unknown) {
      output_ = sink_.look();
      if (output_.kind == OutputFile::Kind::Unknown) {
        state_ = State::Discarding;
      }
    }
    return state_ != State::Discarding;
  }

  bool isTheSave(const SaveFound& file) {
    if (knowOutput() && output_.kind == OutputFile::Kind::File && sameFile(file)) {
      state_ = State::Discarding;
    }
    return state_ == State::Discarding;
  }

  // A file of another identity but standard output's length, as a lookup found it: the save
  // unless an open shows otherwise, so the text stays held and the end of the run drops it.
  bool isTheSaveByLength(const SaveFound& file) {
    if (!knowOutput() || output_.kind != OutputFile::Kind::File ||
        file.identity == output_.identity || !file.size || output_.size != file.size) {
      return false;
    }
    unsure_ = true;
    return true;
  }

  bool sameFile(const SaveFound& file) {
    if (file.identity == output_.identity) {
      return true;
    }
    if (!file.size || output_.size != file.size) {
      return false;
    }
    if (!file.marks) {
      return true;
    }
    const std::optional<SaveMarks> outputs = sink_.marks();
    return !outputs || *outputs == *file.marks;
  }

  void release() {
    if (state_ != State::Holding) {
      return;
    }
    state_ = State::Writing;
    sink_.put(std::string_view(held_.data(), heldSize_));
    heldSize_ = 0;
  }

  StandardOutput& sink_;
  OutputFile output_;
  State state_;
  bool unsure_ = false;  // a lookup failed, so the save may be standard output's file
  std::array<char, kCapacity> held_{};
  std::size_t heldSize_ = 0;
};

}  // namespace tarnwick
