#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "system/file_system.h"
#include "system/paths.h"

namespace tarnwick::dos {

// Files in the current directory through the DOS handle calls (INT 21h), opened in compatibility
// sharing so that the save can be open through several handles of the run at once. DOS ignores
// letter case itself, so a name is opened as it stands in capitals, with no folder scan.
// The longest path DOS takes is 127 characters and its closing zero.
inline constexpr std::size_t kLongestPath = 127;
using Path = std::array<char, kLongestPath + 1>;

// A folder given is put before every name, as DOS has no handle on a folder.
class DosFileSystem final : public FileSystem {
 public:
  void useFolder(std::string_view folder, NameMatch match) override;
  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override;
  LookedUp lookUp(std::string_view name) override;
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override;
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override;
  FileResult<FileState> stateOf(FileHandle handle) override;
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override;
  FileResult<void> flush(FileHandle handle) override;
  FinalName finalNameOf(FileHandle handle, const FileIdentity& reached) override;
  FileResult<void> close(FileHandle handle) override;

 private:
  Path folder_{};
  std::size_t folderLength_ = 0;
};

// What a path given names, by INT 21h 4300h; a last part longer than 8.3 is refused before it is
// looked at, as DOS would cut it to another name.
class DosPaths final : public Paths {
 public:
  PathIs examine(std::string_view path) override;
};

}  // namespace tarnwick::dos
