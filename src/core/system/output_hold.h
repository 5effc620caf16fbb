#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "system/file_system.h"

namespace tarnwick {

// Where the held text goes once it may go out.
class ByteSink {
 public:
  virtual void put(std::string_view bytes) = 0;

 protected:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
  ~ByteSink() = default;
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
// The tool prints under 400 bytes before an open decides, its whole output after a failed trap
// included; text beyond the capacity is discarded like text for the save, as it could not be
// written safely either.
class OutputHold {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // `output`: standard output's file, or nothing when standard output is no file (a terminal, a
  // pipe, a device) or its platform cannot say which file it is; nothing is then held.
  OutputHold(ByteSink& sink, const std::optional<FileIdentity>& output)
      : sink_(sink), output_(output), state_(output ? State::Holding : State::Writing) {}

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
  bool watching() const { return output_ && state_ != State::Discarding; }

  // The lookup found this file under the save's name; the open that follows may still fail, or
  // reach another file if the entry is swapped meanwhile, so only an open lets the text out.
  void found(const FileIdentity& file) { isTheSave(file); }
  // An open of the save's name reached this file; nothing when its platform cannot name it, and
  // since it could name standard output's, that is another file.
  void reached(const std::optional<FileIdentity>& file) {
    if (!file || !isTheSave(*file)) {
      release();
    }
  }
  // No file goes by the save's name.
  void foundNone() { release(); }
  // It is not known which file goes by the save's name.
  void lookupFailed() { unsure_ = true; }

  // The end of the run: text still held had no open to decide it.
  void finish() {
    if (state_ == State::Holding && unsure_) {
      state_ = State::Discarding;
    }
    release();
  }

 private:
  enum class State { Writing, Holding, Discarding };

  bool isTheSave(const FileIdentity& file) {
    if (state_ != State::Discarding && output_ && file == *output_) {
      state_ = State::Discarding;
    }
    return state_ == State::Discarding;
  }

  void release() {
    if (state_ != State::Holding) {
      return;
    }
    state_ = State::Writing;
    sink_.put(std::string_view(held_.data(), heldSize_));
    heldSize_ = 0;
  }

  ByteSink& sink_;
  std::optional<FileIdentity> output_;
  State state_;
  bool unsure_ = false;  // a lookup failed, so the save may be standard output's file
  std::array<char, kCapacity> held_{};
  std::size_t heldSize_ = 0;
};

}  // namespace tarnwick
