#pragma once

#include <cstdint>
#include <span>

#include "platform/file_system.h"
#include "save/save_file_name.h"

namespace tarnwick {

// The existence test's open: read only, never creating the file. The caller closes the handle.
FileResult<FileHandle> openForExistenceTest(FileSystem& files, const SaveFileName& name);

// An open handle on the save and the file system it belongs to; a plain value, closed by whoever
// holds it.
class OpenSave {
 public:
  OpenSave() = default;
  OpenSave(FileSystem& files, FileHandle handle) : files_(&files), handle_(handle) {}

  FileHandle handle() const { return handle_; }
  FileResult<FileState> state() { return files_->stateOf(handle_); }
  FileResult<void> close() { return files_->close(handle_); }

 protected:
  FileSystem* files_ = nullptr;
  FileHandle handle_;
};

// The save as signed 16-bit little-endian records numbered from 1.
class WordView : public OpenSave {
 public:
  using OpenSave::OpenSave;
  static FileResult<WordView> open(FileSystem& files, const SaveFileName& name);
  // Record n is the bytes at offsets 2(n - 1) and 2(n - 1) + 1; bytes past the end read as 0.
  FileResult<std::int16_t> read(std::int32_t record);
};

// The save as bytes numbered from 1.
class ByteView : public OpenSave {
 public:
  using OpenSave::OpenSave;
  static FileResult<ByteView> openReading(FileSystem& files, const SaveFileName& name);
  static FileResult<ByteView> openWriting(FileSystem& files, const SaveFileName& name);

  // Fills `into` from position k on; bytes past the end of the file read as 0.
  FileResult<void> read(std::int32_t position, std::span<std::uint8_t> into);
  // Writes in one request, extending the file when the bytes reach past its end; "Disk full" when
  // the operating system takes only part of them.
  FileResult<void> write(std::int32_t position, std::span<const std::uint8_t> bytes);
  FileResult<void> truncate(std::int64_t length) { return files_->truncate(handle_, length); }
};

}  // namespace tarnwick
