#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "system/file_system.h"
#include "system/standard_output.h"

namespace tarnwick::windows {

// What a handle tells of its file: a disk file with its identity and length (a folder with none),
// no file (a console, a pipe, a device), or Unknown when it cannot say.
OutputFile fileBehind(void* handle);

// The file or folder that a name in the current directory reaches now, told through an open for
// its attributes alone, which no other program's share mode refuses. Fails with FileNotFound or
// PathNotFound when nothing goes by that name, with another error when what it reaches cannot be
// told.
FileResult<FoundFile> fileAtName(std::string_view name);

// The last part of the path that the handle's file goes by now (GetFinalPathNameByHandleW), in
// UTF-8, as the file system tells it for the handle itself: no name that a later lookup could
// swap. Nothing where it cannot be had.
FinalName finalNameBehind(void* handle);

// Files in the current directory through CreateFileW, shared for reading and writing so that the
// save can be open through several handles at once. The file system ignores letter case itself.
// An open tells the file it reached; a lookup, the file that an open for the attributes alone
// finds under the name.
class WindowsFileSystem final : public FileSystem {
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

}  // namespace tarnwick::windows
