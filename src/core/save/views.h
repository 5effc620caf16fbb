#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "save/save_file_name.h"
#include "system/file_system.h"

namespace tarnwick {

// An open handle on the save and the file system it belongs to: its one owner. It closes itself
// when it goes, as nothing went through it that a failing close could lose; a caller that must
// know whether the close worked, or when it happens, closes it first.
class OpenSave {
 public:
  OpenSave(FileSystem& files, const Opened& opened)
      : files_(&files), openedState_(opened.state), handle_(opened.handle) {}
  OpenSave(OpenSave&& other) noexcept
      : files_(other.files_), openedState_(other.openedState_), handle_(other.release()) {}
  OpenSave& operator=(OpenSave&& other) noexcept {
    if (this != &other) {
      discard();
      files_ = other.files_;
      openedState_ = other.openedState_;
      handle_ = other.release();
    }
    return *this;
  }
  OpenSave(const OpenSave&) = delete;
  OpenSave& operator=(const OpenSave&) = delete;
  ~OpenSave() { discard(); }

  FileSystem& files() const { return *files_; }
  FileHandle handle() const { return handle_; }
  FileResult<FileState> state() const { return files_->stateOf(handle_); }
  // The state as the open left it: the open's own look where it took one, else a look now. Only
  // for a caller that has done nothing with the handle since the open.
  FileResult<FileState> stateAtOpen() const {
    if (openedState_) {
      return *openedState_;
    }
    return state();
  }
  // Releases the handle now, whatever the close reports.
  FileResult<void> close() { return files_->close(release()); }

 private:
  FileHandle release() {
    const FileHandle handle = handle_;
    handle_ = FileHandle{};
    return handle;
  }
  void discard() {
    if (files_ != nullptr && handle_.value != FileHandle{}.value) {
      static_cast<void>(files_->close(release()));
    }
  }

  FileSystem* files_ = nullptr;
  std::optional<FileState> openedState_;
  FileHandle handle_;
};

// The opens of the save by its name in the save's folder; none creates the file.
// The existence test's: read only.
FileResult<OpenSave> openForExistenceTest(FileSystem& files, std::string_view name);
// The WordView's: reading and writing, and every other run of the tool kept off the save until
// the handle closes.
FileResult<OpenSave> openForWordView(FileSystem& files, std::string_view name);
// A ByteView's: read only, or reading and writing.
FileResult<OpenSave> openForByteView(FileSystem& files, std::string_view name, Access access);
// The same by the save's own name.
inline FileResult<OpenSave> openForExistenceTest(FileSystem& files, const SaveFileName& name) {
  return openForExistenceTest(files, name.text());
}
inline FileResult<OpenSave> openForWordView(FileSystem& files, const SaveFileName& name) {
  return openForWordView(files, name.text());
}
inline FileResult<OpenSave> openForByteView(FileSystem& files, const SaveFileName& name,
                                            Access access) {
  return openForByteView(files, name.text(), access);
}

// The save as signed 16-bit little-endian records numbered from 1, through a handle that an
// OpenSave holds open for as long as the view is used.
class WordView {
 public:
  explicit WordView(const OpenSave& save) : files_(&save.files()), handle_(save.handle()) {}

  // Record n is the bytes at offsets 2(n - 1) and 2(n - 1) + 1; bytes past the end read as 0.
  FileResult<std::int16_t> read(std::int32_t record) const;

 private:
  FileSystem* files_;
  FileHandle handle_;
};

// The save as bytes numbered from 1, through a handle that an OpenSave holds open for as long as
// the view is used.
class ByteView {
 public:
  explicit ByteView(const OpenSave& save) : files_(&save.files()), handle_(save.handle()) {}

  // Fills `into` from position k on; bytes past the end of the file read as 0.
  FileResult<void> read(std::int32_t position, std::span<std::uint8_t> into) const;
  // Writes in one request, extending the file when the bytes reach past its end; "Disk full" when
  // the operating system takes only part of them.
  FileResult<void> write(std::int32_t position, std::span<const std::uint8_t> bytes) const;
  FileResult<void> truncate(std::int64_t length) const { return files_->truncate(handle_, length); }
  FileResult<void> flush() const { return files_->flush(handle_); }

 private:
  FileSystem* files_;
  FileHandle handle_;
};

}  // namespace tarnwick
