#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/posix_file_system.h"

namespace tarnwick::posix {

// The way out of the tool's text on one descriptor, kept out of the save. A descriptor on a
// regular file may be the save itself (`tarnwick 1<>civil0.sve`, `tarnwick >>civil0.sve`), so its
// text is held until the file system's first open tells which file the save is, or that there is
// none; it is then written, or, when the descriptor reaches that same file, discarded from then on
// as if the descriptor were closed. A terminal, a pipe or a device is never the save.
class OutputHold final : public OpenWatcher {
 public:
  using Writer = void (*)(std::string_view bytes);

  OutputHold(int fd, Writer writer);
  OutputHold(const OutputHold&) = delete;
  OutputHold& operator=(const OutputHold&) = delete;
  // Text still held when the run ends had no save to go into: no open ever found one.
  ~OutputHold() override;

  void write(std::string_view bytes);

  void reached(std::uint64_t device, std::uint64_t inode) override;
  void foundNone() override;

 private:
  enum class State { Writing, Holding, Discarding };

  void release();

  Writer writer_;
  State state_ = State::Writing;
  bool onFile_ = false;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  std::string held_;
};

}  // namespace tarnwick::posix
