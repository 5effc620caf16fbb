#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "failure/error_number.h"
#include "failure/expected.h"

namespace tarnwick {

enum class Access { ReadOnly, ReadWrite };

// Whether an open also keeps every other run of the tool off the file for as long as its handle is
// open.
enum class RunLock { None, Take };

// What every file action of the platform gives back: its result, or the tool's error number for
// the operating system's reason.
template <class T>
using FileResult = Expected<T, ErrorNumber>;

// An open file as the operating system numbers it: a descriptor, a HANDLE, a DOS handle.
struct FileHandle {
  std::intptr_t value = -1;
};

// A file as a platform tells one file from another, whatever name or handle reaches it: a device
// or volume, and the file's index there.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  friend constexpr bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Which file a handle reaches and how it stood. A file that nobody changed keeps its size and both
// times.
struct FileState {
  FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // in the platform's own units
  std::int64_t changed = 0;

  bool unchangedSince(const FileState& earlier) const {
    return identity == earlier.identity && size == earlier.size && modified == earlier.modified &&
           changed == earlier.changed;
  }
};

// The last part of the name that a file goes by, as its system reports it for the file that an
// open or a lookup reached (after symbolic links), held without the heap: nothing where it cannot
// be learnt or believed, or is longer than a name can be (255 UTF-16 units on Windows, 255 bytes
// on Linux).
class FinalName {
 public:
  static constexpr std::size_t kLongest = std::size_t{3} * 256;

  constexpr FinalName() = default;
  explicit constexpr FinalName(std::string_view lastPart) {
    if (lastPart.size() > kLongest) {
      return;
    }
    for (const char c : lastPart) {
      chars_[size_++] = c;
    }
  }

  constexpr bool told() const { return size_ > 0; }
  constexpr std::string_view text() const { return {chars_.data(), size_}; }

 private:
  std::array<char, kLongest> chars_{};
  std::size_t size_ = 0;
};

// A file as a lookup or an open of a name found it: which file, its length where it is a regular
// file, and its final name where its platform learnt one for the held output.
struct FoundFile {
  FileIdentity identity{};
  std::optional<std::int64_t> size;
  FinalName finalName{};
};

// What a lookup of a name found, as far as its platform tells: a file, no file by that name, a
// failure that leaves it unknown, nothing told at all, or no file under the spellings that it
// looked at while a file of another letter case, which only a read of the folder would find, may
// still go by the name.
struct LookedUp {
  enum class Kind { Untold, File, None, Failed, Unread };
  Kind kind = Kind::Untold;
  FoundFile file{};
};

// An open's handle, with what the open itself learnt on the way: the file it reached, where its
// platform can name it, and the state its own look took, which is then the handle's state as the
// open left it (nothing where it took none).
struct Opened {
  FileHandle handle;
  std::optional<FoundFile> file;
  std::optional<FileState> state;
};

// How a name is found in the save's folder: the save's own name in any letter case (a run in a
// folder), or exactly as it was given (a file named on the command line), as the platform's own
// open takes a name.
enum class NameMatch { AnyCase, Exact };

// The files of the save's folder: the current directory, unless the run names another. Nothing is
// buffered: a write reaches the operating system before writeAt returns, and the disk once a flush
// of a handle on the file has returned.
class FileSystem {
 public:
  // Makes `folder` the save's folder (a path as the player gave it, relative or not) before any
  // lookup or open: the folder is opened once, at the first of them, and every later lookup and
  // open of the run goes through what was opened, as far as its platform can hold a folder fixed,
  // so that a folder renamed or swapped on the path meanwhile cannot send the patch elsewhere.
  // `folder` is part of the command line, which lasts the run. Never called, the current
  // directory is the folder and nothing more is done.
  virtual void useFolder(std::string_view folder, NameMatch match) = 0;
  // Opens an existing file of the save's folder by its name, with default sharing. Never creates
  // a file; anything but a regular file is refused with "Path/File access error". With
  // RunLock::Take the lock comes before the open's own look at what it reached, so that the state
  // it hands back (or, where it hands none, the first stateOf) tells the file as it stands under
  // the lock; "Permission denied" when another process holds the file. Where the file system has
  // no locks, there is nothing to take.
  virtual FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) = 0;
  // Looks the name up without opening anything and without reading the folder: what its platform
  // tells of the file that goes by it, for the held output. Where an open or a lookup of the run
  // found the name's entry before, that entry is looked at again; else the name in capitals and as
  // given, a look at each, and where neither is there and the file system tells letter case apart,
  // the answer is Unread. So a help run or a refusal, which open nothing, read no folder either.
  virtual LookedUp lookUp(std::string_view name) = 0;
  // Reads up to into.size() bytes at an absolute offset; fewer only when the file ends first.
  virtual FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                         std::span<std::uint8_t> into) = 0;
  // Writes the bytes at an absolute offset in one request and returns how many were taken.
  virtual FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                          std::span<const std::uint8_t> bytes) = 0;
  virtual FileResult<FileState> stateOf(FileHandle handle) = 0;
  virtual FileResult<void> truncate(FileHandle handle, std::int64_t length) = 0;
  // Asks the system to put the file's data, written through any handle on it, on the disk, and
  // returns once it is there or the system has said why it is not. A file system that cannot be
  // asked (a device, a FUSE file system without the call) has nothing to flush: success.
  virtual FileResult<void> flush(FileHandle handle) = 0;
  // The last part of the final name of the file that the handle reached (`reached`, as its open
  // told it), as the system reports it for the handle itself (after symbolic links, whatever name
  // the open was given); nothing where it cannot be learnt or believed. Opens nothing. Asked only
  // for the held output, while it waits for a decision.
  virtual FinalName finalNameOf(FileHandle handle, const FileIdentity& reached) = 0;
  // Releases the handle, also when the close reports a failure.
  virtual FileResult<void> close(FileHandle handle) = 0;

 protected:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
  ~FileSystem() = default;
};

}  // namespace tarnwick
