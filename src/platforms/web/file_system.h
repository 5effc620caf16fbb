#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "system/file_system.h"

namespace tarnwick::web {

// The one file that a page hands the tool: its bytes in a buffer of the module's memory, reached
// by the save's name in any letter case. Nothing else exists. The file may grow up to the
// buffer's size; a write beyond it is only partly taken, or refused with "Disk full".
class WebFileSystem final : public FileSystem {
 public:
  // `buffer` holds the file's first `length` bytes and is all the room it has.
  WebFileSystem(std::string_view name, std::span<std::uint8_t> buffer, std::size_t length);

  std::size_t length() const { return length_; }

  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override;
  // A page's output is its own buffer, never the save: there is nothing to tell.
  LookedUp lookUp(std::string_view /*name*/) override { return {}; }
  // A page has no command line, and its one file is the save: it has no folder to use.
  void useFolder(std::string_view /*folder*/, NameMatch /*match*/) override {}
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
  struct Slot {
    bool open = false;
    Access access = Access::ReadOnly;
  };

  Slot* find(FileHandle handle);
  void fillWithZeros(std::size_t from, std::size_t to);

  std::string_view name_;
  std::span<std::uint8_t> buffer_;
  std::size_t length_;
  std::int64_t version_ = 0;  // bumped by every write and truncation
  // A run opens the save through at most three handles at once.
  std::array<Slot, 8> slots_{};
};

}  // namespace tarnwick::web
