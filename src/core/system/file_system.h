#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "failure/error_number.h"
#include "failure/expected.h"

namespace tarnwick {

enum class Access { ReadOnly, ReadWrite };

// What every file action of the platform gives back: its result, or the tool's error number for
// the operating system's reason.
template <class T>
using FileResult = Expected<T, ErrorNumber>;

// An open file as the operating system numbers it: a descriptor, a HANDLE, a DOS handle.
struct FileHandle {
  std::intptr_t value = -1;
};

// Which file a handle reaches and how it stood. Two handles reach the same file when device and
// index agree; a file that nobody changed keeps its size and both times.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // in the platform's own units
  std::int64_t changed = 0;

  bool sameFileAs(const FileState& other) const {
    return device == other.device && index == other.index;
  }
  bool unchangedSince(const FileState& earlier) const {
    return sameFileAs(earlier) && size == earlier.size && modified == earlier.modified &&
           changed == earlier.changed;
  }
};

// The files of the current directory. Nothing is buffered: a write reaches the operating system
// before writeAt returns.
class FileSystem {
 public:
  // Opens an existing file, named relative to the current directory, with default sharing. Never
  // creates a file; anything but a regular file is refused with "Path/File access error".
  virtual FileResult<FileHandle> openExisting(std::string_view name, Access access) = 0;
  // Reads up to into.size() bytes at an absolute offset; fewer only when the file ends first.
  virtual FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                         std::span<std::uint8_t> into) = 0;
  // Writes the bytes at an absolute offset in one request and returns how many were taken.
  virtual FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                          std::span<const std::uint8_t> bytes) = 0;
  virtual FileResult<FileState> stateOf(FileHandle handle) = 0;
  virtual FileResult<void> truncate(FileHandle handle, std::int64_t length) = 0;
  // Keeps every other run of the tool off the file while this handle is open; "Permission denied"
  // when another process holds it. Where the file system has no locks, there is nothing to do.
  virtual FileResult<void> lockForRun(FileHandle handle) = 0;
  // Releases the handle, also when the close reports a failure.
  virtual FileResult<void> close(FileHandle handle) = 0;

 protected:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
  ~FileSystem() = default;
};

}  // namespace tarnwick
