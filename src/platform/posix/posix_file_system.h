#pragma once

#include <csignal>

#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::posix {

// Files in the current directory. A name is found without regard to ASCII letter case: the name in
// capitals if that entry exists, else the name as given, else the lowest (in byte order) of the
// entries that equal it ignoring case. The directory is read only in that last case.
class PosixFileSystem final : public FileSystem {
 public:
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
  sigset_t heldFrom_{};
  bool holding_ = false;
};

}  // namespace tarnwick::posix
