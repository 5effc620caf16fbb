#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "save/ascii_case.h"
#include "system/file_system.h"
#include "system/standard_output.h"

namespace tarnwick {

// Standard output's text, kept out of the save. A standard output that is a file may be the save
// itself (`tarnwick 1<>civil0.sve`, `tarnwick >>civil0.sve`).
//
// A file whose own name is the save's, in any folder, is taken for the save: its text is discarded
// from the start, as if standard output were closed. So is one whose own name is the final name of
// the file that a lookup or an open of the save reached (after symbolic links: `civil0.sve ->
// slot3.sve`), both as their system reports them, ASCII letter case ignored. A view of the folder,
// a cache or a race can change what a file shows, never its name; the cost is that a report
// redirected into any file named like the save, or like the file its name leads to, is lost (most
// likely a copy of the save, which the text would spoil).
//
// Any other file is held until the file system tells which file the save is: every lookup and
// every open of the save's name is compared with standard output's file. Once one of them reaches
// it, the text is discarded from then on (a hard link of another name); once an open reaches
// another file, or no file goes by the save's name, the text goes out. A run that ends with text
// still held (no open succeeded) sends it out when every lookup found another file or none, and
// discards it when one could not tell.
//
// Where the name could not be learnt or believed, the same file may reach the tool under two
// identities, through another view of its folder (a FUSE mount, an overlay, a network mount), so
// a file of standard output's length counts as the save too: a report onto another file of
// exactly the save's length may then be lost, never the save. The two lengths are compared only
// as they stood at one moment: the save's is looked at again after standard output's, and the two
// looks at the save must agree (another run may lengthen a short save in between); where they
// keep changing, no such moment is had and the text is discarded. A standard output whose kind
// could not be told is held, and asked again when the hold decides; if it still cannot be told,
// the text is discarded.
//
// The tool prints under 400 bytes before an open decides, its whole output after a failed trap
// included; text beyond the capacity is discarded like text for the save, as it could not be
// written safely either.
// The save's length looked at again, as the file system shows it now: through the handle that an
// open gave, or by the save's name after a lookup. Nothing where it cannot be had. It refers to a
// callable of the caller's, which must outlive it; no virtual call, so that the hold's code may be
// built with and without RTTI alike.
class SaveLength {
 public:
  template <class Look>
  explicit SaveLength(Look& look)
      : look_(&look), now_([](void* held) { return (*static_cast<Look*>(held))(); }) {}

  std::optional<std::int64_t> now() const { return now_(look_); }

 private:
  void* look_;
  std::optional<std::int64_t> (*now_)(void*);
};

class OutputHold {
 public:
  static constexpr std::size_t kCapacity = 1024;
  // How often the two lengths are taken before a save whose length keeps changing counts as
  // standard output's file.
  static constexpr int kLengthTries = 3;

  // `output`: standard output as its console described it at the start.
  OutputHold(StandardOutput& sink, const OutputFile& output)
      : sink_(sink), output_(output), state_(startingState(output)) {}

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

  // Whether a final name of what an open reaches can decide anything: while the hold waits, where
  // standard output's own name is known to compare it with. Once decided, a later open must reach
  // the file that the run checked, whose name has been compared.
  bool comparesNames() const { return state_ == State::Holding && output_.ownName.told(); }

  // Whether what a lookup or an open finds can still change anything: also once the text goes
  // out, as a later open may yet reach standard output's file.
  bool watching() const {
    return output_.kind != OutputFile::Kind::None && state_ != State::Discarding;
  }

  // A lookup of the save's name. The open that follows may still fail, or reach another file if
  // the entry is swapped meanwhile, so only an open lets the text out of a file.
  void found(const LookedUp& lookup, const SaveLength& again) {
    if (!watching()) {
      return;
    }
    shown_ = true;
    switch (lookup.kind) {
      case LookedUp::Kind::Untold:
        break;
      case LookedUp::Kind::File:
        if (knowOutput() && output_.kind == OutputFile::Kind::File) {
          if (output_.mayBe(lookup.file.identity) || namedAlike(lookup.file)) {
            state_ = State::Discarding;
          } else if (byLength() && sameLengthNow(lookup.file, again)) {
            unsure_ = true;  // the save unless an open shows otherwise
          }
        }
        break;
      case LookedUp::Kind::None:
        if (knowOutput()) {
          release();
        }
        break;
      case LookedUp::Kind::Failed:
        unsure_ = true;
        break;
      case LookedUp::Kind::Unread:
        // A file of another letter case may go by the name: only a name that is not the save's
        // rules it out, as only the length could tell it from standard output's file.
        if (knowOutput() && output_.kind == OutputFile::Kind::File && byLength()) {
          unsure_ = true;
        }
        break;
    }
  }

  // An open of the save's name reached this file; nothing when its platform cannot name it, and
  // since it could name standard output's, that is another file.
  void reached(const std::optional<FoundFile>& file, const SaveLength& again) {
    if (!watching()) {
      return;
    }
    shown_ = true;
    if (!file) {
      release();
      return;
    }
    if (!knowOutput()) {
      return;
    }
    if (output_.kind == OutputFile::Kind::File &&
        (output_.mayBe(file->identity) || namedAlike(*file) ||
         (byLength() && sameLengthNow(*file, again)))) {
      state_ = State::Discarding;
      return;
    }
    release();
  }

  // Whether text is held that no lookup or open has been shown for yet, as in a run that opens
  // nothing (the usage, the version, a refusal): then one lookup of the save's name is owed before
  // the hold finishes. A hold that was shown one decides on what that showed, never on a second
  // look.
  bool awaitsALook() const { return state_ == State::Holding && !shown_; }

  // The end of the run: text still held had no open to decide it.
  void finish() {
    if (state_ == State::Holding && (unsure_ || !knowOutput())) {
      state_ = State::Discarding;
    }
    release();
  }

 private:
  enum class State { Writing, Holding, Discarding };

  static State startingState(const OutputFile& output) {
    if (output.kind == OutputFile::Kind::None) {
      return State::Writing;
    }
    if (output.kind == OutputFile::Kind::File && output.name == OutputName::Save) {
      return State::Discarding;
    }
    return State::Holding;
  }

  // Standard output's kind, asked again where it could not be told; still untold, the text is
  // discarded. False once it is discarded.
  bool knowOutput() {
    if (state_ == State::Holding && output_.kind == OutputFile::Kind::Unknown) {
      output_ = sink_.describe();
      if (output_.kind == OutputFile::Kind::Unknown) {
        state_ = State::Discarding;
      } else if (startingState(output_) == State::Writing) {
        release();
      } else {
        state_ = startingState(output_);
      }
    }
    return state_ != State::Discarding;
  }

  // Whether standard output's own name is the final name of the file that was found.
  bool namedAlike(const FoundFile& file) const {
    return output_.ownName.told() && file.finalName.told() &&
           equalsIgnoringAsciiCase(output_.ownName.text(), file.finalName.text());
  }

  // Only a name that could not be learnt leaves the length to tell.
  bool byLength() const { return output_.name == OutputName::Unknown; }

  // Whether standard output's length, taken again now (another run may have changed the save's
  // since the start), is the save's at the same moment: the save's length as the look before
  // standard output's found it, and again after, unchanged. A save whose length keeps changing
  // over every try, or cannot be looked at again, is not known to differ: it counts as the same.
  bool sameLengthNow(const FoundFile& file, const SaveLength& again) {
    std::optional<std::int64_t> before = file.size;
    if (!before) {
      return false;  // not a regular file, so no save
    }
    for (int tries = 0; tries < kLengthTries; ++tries) {
      const OutputFile now = sink_.describe();
      switch (now.kind) {
        case OutputFile::Kind::None:
          return false;
        case OutputFile::Kind::Unknown:
          return true;  // it cannot be told from the save
        case OutputFile::Kind::File:
          break;
      }
      if (now.name == OutputName::Save) {
        return true;
      }
      const std::optional<std::int64_t> after = again.now();
      if (!after) {
        return true;
      }
      if (*after == *before) {
        return now.size && *now.size == *before;
      }
      before = after;
    }
    return true;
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
  bool unsure_ = false;  // a lookup could not tell, so the save may be standard output's file
  bool shown_ = false;   // a lookup or an open of the save's name was shown
  std::array<char, kCapacity> held_{};
  std::size_t heldSize_ = 0;
};

}  // namespace tarnwick
