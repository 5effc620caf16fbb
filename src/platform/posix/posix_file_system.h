#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::posix {

// Told which file each open reached, and when a lookup found no file at all: standard output uses
// it to keep the tool's text out of the save.
class OpenWatcher {
 public:
  OpenWatcher() = default;
  OpenWatcher(const OpenWatcher&) = delete;
  OpenWatcher& operator=(const OpenWatcher&) = delete;
  virtual ~OpenWatcher() = default;

  virtual void reached(std::uint64_t device, std::uint64_t inode) = 0;
  virtual void foundNone() = 0;
};

// Files in the current directory. A name is found without regard to ASCII letter case: the name in
// capitals if that entry exists, else the name as given, else the lowest (in byte order) of the
// entries that equal it ignoring case. The directory is read only in that last case. An entry that
// leads to no file (a dangling or looping symbolic link) counts as no entry of that name.
//
// The entry that the first successful open found is the one every later open of the same name
// uses, without a second lookup: the run checks each later open to be the same file anyway, and
// the directory is then read at most once a run.
class PosixFileSystem final : public FileSystem {
 public:
  void watchOpens(OpenWatcher& watcher) { watcher_ = &watcher; }

  FileResult<FileHandle> openExisting(std::string_view name, Access access) override;
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override;
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override;
  FileResult<FileState> stateOf(FileHandle handle) override;
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override;
  FileResult<void> lockForRun(FileHandle handle) override;
  FileResult<void> close(FileHandle handle) override;
  void holdInterruptions() override;
  void releaseInterruptions() override;

 private:
  struct Found {
    std::string asked;
    std::string entry;
  };
  std::optional<Found> found_;
  OpenWatcher* watcher_ = nullptr;
  sigset_t heldFrom_{};
  bool holding_ = false;
};

}  // namespace tarnwick::posix
