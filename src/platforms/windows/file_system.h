#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "system/file_system.h"
#include "system/paths.h"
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
// The same for a wide path.
FileResult<FoundFile> fileAtPath(const std::wstring& path);
// A UTF-8 text as UTF-16, as every path is opened wide.
std::wstring wideOf(std::string_view utf8);

// The last part of the path that the handle's file goes by now (GetFinalPathNameByHandleW), in
// UTF-8, as the file system tells it for the handle itself: no name that a later lookup could
// swap. Nothing where it cannot be had.
FinalName finalNameBehind(void* handle);

// Files in the current directory through CreateFileW, shared for reading and writing so that the
// save can be open through several handles at once. The file system ignores letter case itself.
// An open tells the file it reached; a lookup, the file that an open for the attributes alone
// finds under the name.
//
// A folder given is held by a handle that shares no deleting, from the first lookup or open on, and
// its path stands before every name (UTF-8, opened wide).
class WindowsFileSystem final : public FileSystem {
 public:
  WindowsFileSystem() = default;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;
  ~WindowsFileSystem();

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
  // The wide path of a name in the save's folder, the folder held first where one was given.
  FileResult<std::wstring> pathOf(std::string_view name);

  std::wstring folder_;  // with its separator; empty: the current directory
  void* folderHandle_ = nullptr;
  std::optional<ErrorNumber> folderFailure_;
};

// What a path given names, by GetFileAttributesW on its UTF-16 form.
class WindowsPaths final : public Paths {
 public:
  PathIs examine(std::string_view path) override;
};

}  // namespace tarnwick::windows
