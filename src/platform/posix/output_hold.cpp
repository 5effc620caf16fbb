#include "platform/posix/output_hold.h"

#include <sys/stat.h>

namespace tarnwick::posix {

OutputHold::OutputHold(int fd, Writer writer) : writer_(writer) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    state_ = State::Holding;
    onFile_ = true;
    device_ = static_cast<std::uint64_t>(status.st_dev);
    inode_ = static_cast<std::uint64_t>(status.st_ino);
  }
}

OutputHold::~OutputHold() {
  if (!unsure_) {
    release();
  }
}

void OutputHold::write(std::string_view bytes) {
  switch (state_) {
    case State::Writing:
      writer_(bytes);
      break;
    case State::Holding:
      held_ += bytes;
      break;
    case State::Discarding:
      break;
  }
}

bool OutputHold::isTheSave(std::uint64_t device, std::uint64_t inode) {
  if (state_ != State::Discarding && onFile_ && device == device_ && inode == inode_) {
    state_ = State::Discarding;
    held_.clear();
  }
  return state_ == State::Discarding;
}

// The open that follows may still reach another file, if the entry is swapped meanwhile: only the
// open itself releases the text.
void OutputHold::found(std::uint64_t device, std::uint64_t inode) {
  isTheSave(device, inode);
}

void OutputHold::reached(std::uint64_t device, std::uint64_t inode) {
  if (!isTheSave(device, inode)) {
    release();
  }
}

void OutputHold::foundNone() {
  release();
}

void OutputHold::lookupFailed() {
  unsure_ = true;
}

void OutputHold::release() {
  if (state_ != State::Holding) {
    return;
  }
  state_ = State::Writing;
  const std::string held = std::move(held_);
  held_.clear();
  writer_(held);
}

}  // namespace tarnwick::posix
