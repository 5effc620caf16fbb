#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "run/run_error.h"

namespace tarnwick {

enum class Access { ReadOnly, ReadWrite };

// One open handle on an existing file. Every failing action throws FileError with the tool's
// number for the operating system's reason. Nothing is buffered: a write reaches the operating
// system before writeAt returns.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Closes silently if close() was not called; a failure then can no longer be reported.
  virtual ~FileHandle() = default;

  // Reads up to into.size() bytes at an absolute offset; fewer only when the file ends first.
  virtual std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> into) = 0;
  // Writes the bytes at an absolute offset in one request and returns how many were taken.
  virtual std::size_t writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual std::int64_t size() = 0;
  virtual void truncate(std::int64_t length) = 0;
  // Releases the handle; a second call does nothing.
  virtual void close() = 0;
};

// Closes a handle (or a view on one) through which nothing was written: a failing close then loses
// nothing, so it is not reported.
template <class Closable>
void closeQuietly(Closable& handle) {
  try {
    handle.close();
  } catch (const RunError&) {
  }
}

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file, named relative to the current directory, with default sharing. Never
  // creates a file; anything but a regular file is refused with "Path/File access error".
  virtual std::unique_ptr<FileHandle> openExisting(std::string_view name, Access access) = 0;
};

}  // namespace tarnwick
