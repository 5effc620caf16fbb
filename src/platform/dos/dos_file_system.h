#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::dos {

// Told of each open that reached a file, by its handle, and of each that found no file of the
// name: standard output uses it to keep the tool's text out of the save.
class OpenWatcher {
 public:
  virtual void reached(std::uint16_t handle) = 0;
  virtual void foundNone() = 0;

 protected:
  OpenWatcher() = default;
  OpenWatcher(const OpenWatcher&) = default;
  OpenWatcher& operator=(const OpenWatcher&) = default;
  ~OpenWatcher() = default;
};

// Files in the current directory through the DOS handle calls (INT 21h), opened in compatibility
// sharing so that the save can be open through several handles of the run at once. DOS ignores
// letter case itself, so a name is opened as it stands in capitals, with no folder scan.
class DosFileSystem final : public FileSystem {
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
  OpenWatcher* watcher_ = nullptr;
};

}  // namespace tarnwick::dos
