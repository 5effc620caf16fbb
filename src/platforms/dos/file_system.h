#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "system/file_system.h"

namespace tarnwick::dos {

// Files in the current directory through the DOS handle calls (INT 21h), opened in compatibility
// sharing so that the save can be open through several handles of the run at once. DOS ignores
// letter case itself, so a name is opened as it stands in capitals, with no folder scan.
class DosFileSystem final : public FileSystem {
 public:
  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override;
  LookedUp lookUp(std::string_view name) override;
  bool namesAnEntry(std::string_view path) override;
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override;
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override;
  FileResult<FileState> stateOf(FileHandle handle) override;
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override;
  FileResult<void> flush(FileHandle handle) override;
  FinalName finalNameOf(FileHandle handle, const FileIdentity& reached) override;
  FileResult<void> close(FileHandle handle) override;
};

}  // namespace tarnwick::dos
