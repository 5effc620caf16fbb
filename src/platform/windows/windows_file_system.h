#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::windows {

// A file as Windows tells one from another, whatever name or handle reaches it.
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of a handle on a disk file; nothing for anything else or a handle that cannot say.
std::optional<FileIdentity> diskFileIdentity(void* handle);

// The identity of the file or folder that a name in the current directory reaches now, told
// through an open for its attributes alone, which no other program's share mode refuses. Fails
// with FileNotFound or PathNotFound when nothing goes by that name, with another error when what
// it reaches cannot be told.
FileResult<FileIdentity> identityAtName(std::string_view name);

// The file that a file system's first successful open reached: in a run, the save that the
// existence test found. Nothing while no open has succeeded. It also keeps the first name that an
// open looked for, so that when none succeeded the file under that name can still be told.
class FirstOpenRecord {
 public:
  void lookingFor(std::string_view name) {
    if (name_.empty()) {
      name_ = name;
    }
  }
  void note(const FileIdentity& file) {
    if (!file_) {
      file_ = file;
    }
  }
  // Empty while no open looked for a file, as in a run that only shows its usage or version.
  std::string_view nameLookedFor() const { return name_; }
  const std::optional<FileIdentity>& file() const { return file_; }

 private:
  std::string name_;
  std::optional<FileIdentity> file_;
};

// Files in the current directory through CreateFileW, shared for reading and writing so that the
// save can be open through several handles at once. The file system ignores letter case itself.
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem() = default;
  // Notes the file that the first successful open reaches in `record`.
  explicit WindowsFileSystem(FirstOpenRecord& record) : record_(&record) {}
  WindowsFileSystem(const WindowsFileSystem&) = default;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = default;
  WindowsFileSystem(WindowsFileSystem&&) = default;
  WindowsFileSystem& operator=(WindowsFileSystem&&) = default;
  // Virtual: native.h builds the run's file system on this one.
  virtual ~WindowsFileSystem() = default;

  FileResult<FileHandle> openExisting(std::string_view name, Access access) override;
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override;
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override;
  FileResult<FileState> stateOf(FileHandle handle) override;
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override;
  FileResult<void> lockForRun(FileHandle handle) override;
  FileResult<void> close(FileHandle handle) override;
  // Console control events, see control_events.h.
  void holdInterruptions() override;
  void releaseInterruptions() override;

 private:
  FirstOpenRecord* record_ = nullptr;
};

}  // namespace tarnwick::windows
