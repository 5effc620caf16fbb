#pragma once

#include <cstdint>
#include <span>

#include "save/save_file_name.h"
#include "system/file_system.h"

namespace tarnwick {

// An open handle on the save and the file system it belongs to. It closes itself when it goes, as
// nothing went through it that a failing close could lose; a caller that must know whether the
// close worked, or when it happens, closes it first.
class OpenSave {
 public:
  OpenSave() = default;
  OpenSave(FileSystem& files, FileHandle handle) : files_(&files), handle_(handle) {}
  OpenSave(OpenSave&& other) noexcept
      : files_(other.files_), handle_(other.release()), owns_(other.owns_) {}
  OpenSave& operator=(OpenSave&& other) noexcept {
    if (this != &other) {
      discard();
      files_ = other.files_;
      owns_ = other.owns_;
      handle_ = other.release();
    }
    return *this;
  }
  OpenSave(const OpenSave&) = delete;
  OpenSave& operator=(const OpenSave&) = delete;
  ~OpenSave() { discard(); }

  FileHandle handle() const { return handle_; }
  FileResult<FileState> state() { return files_->stateOf(handle_); }
  // Releases the handle now, whatever the close reports.
  FileResult<void> close() { return files_->close(release()); }

 protected:
  // The handle of `other`, which keeps it open and closes it.
  struct Borrowed {};
  OpenSave(const OpenSave& other, Borrowed /*unused*/)
      : files_(other.files_), handle_(other.handle_), owns_(false) {}

  FileSystem* files_ = nullptr;
  FileHandle handle_;

 private:
  FileHandle release() {
    const FileHandle handle = handle_;
    handle_ = FileHandle{};
    return handle;
  }
  void discard() {
    if (owns_ && files_ != nullptr && handle_.value != FileHandle{}.value) {
      static_cast<void>(files_->close(release()));
    }
  }

  bool owns_ = true;
};

// The existence test's open: read only, never creating the file.
FileResult<OpenSave> openForExistenceTest(FileSystem& files, const SaveFileName& name);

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
  // The bytes of a handle that `other` holds open, for as long as it does.
  static ByteView over(const OpenSave& other) { return ByteView(other); }

  // Fills `into` from position k on; bytes past the end of the file read as 0.
  FileResult<void> read(std::int32_t position, std::span<std::uint8_t> into);
  // Writes in one request, extending the file when the bytes reach past its end; "Disk full" when
  // the operating system takes only part of them.
  FileResult<void> write(std::int32_t position, std::span<const std::uint8_t> bytes);
  FileResult<void> truncate(std::int64_t length) { return files_->truncate(handle_, length); }

 private:
  explicit ByteView(const OpenSave& other) : OpenSave(other, Borrowed{}) {}
};

}  // namespace tarnwick
