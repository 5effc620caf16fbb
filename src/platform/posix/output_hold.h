#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/posix_file_system.h"

namespace tarnwick::posix {

// The way out of the tool's text on one descriptor, kept out of the save. A descriptor on a
// regular file may be the save itself (`tarnwick 1<>civil0.sve`, `tarnwick >>civil0.sve`), so its
// text is held until the file system tells which file the save is: every lookup and every open is
// compared with the descriptor's file. Once one of them is that file, the text is discarded from
// then on, as if the descriptor were closed; once an open reaches another file, or no file goes by
// the save's name, the text is written. When no open succeeded, the text is written at the end if
// every lookup found another file, and discarded if one of them failed: a report that cannot be
// shown is lost, the save is not. A terminal, a pipe or a device is never the save.
class OutputHold final : public OpenWatcher {
 public:
  using Writer = void (*)(std::string_view bytes);

  OutputHold(int fd, Writer writer);
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
  ~OutputHold() override;

  void write(std::string_view bytes);

  void found(std::uint64_t device, std::uint64_t inode) override;
  void reached(std::uint64_t device, std::uint64_t inode) override;
  void foundNone() override;
  void lookupFailed() override;

 private:
  enum class State { Writing, Holding, Discarding };

  // Whether the file is the descriptor's; from then on nothing more goes there.
  bool isTheSave(std::uint64_t device, std::uint64_t inode);
  void release();

  Writer writer_;
  State state_ = State::Writing;
  bool onFile_ = false;
  bool unsure_ = false;  // a lookup failed, so the save may be the descriptor's file
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::string held_;
};

}  // namespace tarnwick::posix
