#pragma once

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

// A file as a lookup or an open of a name found it: which file, and its length where it is a
// regular file.
struct FoundFile {
  FileIdentity identity{};
  std::optional<std::int64_t> size;
};

// What a lookup of a name found, as far as its platform tells: a file, no file by that name, a
// failure that leaves it unknown, or nothing told at all.
struct LookedUp {
  enum class Kind { Untold, File, None, Failed };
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
// buffered: a write reaches the operating system before writeAt returns.
class FileSystem {
 public:
  // Makes `folder` the save's folder (a path as the player gave it, relative or not) before any
  // lookup or open: the folder is opened once, at the first of them, and every later lookup and
  // open of the run goes through what was opened, as far as its platform can hold a folder fixed,
  // so that a folder renamed or swapped on the path meanwhile cannot send the patch elsewhere.
  // `folder` is part of the command line, which lasts the run. Never called, the current
  // directory is the folder and nothing more is done.
  virtual void useFolder(std::string_view folder, NameMatch match) = 0;
  virtual FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) = 0;
  // Looks the name up as an open would, without opening anything: what its platform tells of the
  // file that goes by it, for the held output.
  virtual LookedUp lookUp(std::string_view name) = 0;
  // Reads up to into.size() bytes at an absolute offset; fewer only when the file ends first.
  virtual FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                         std::span<std::uint8_t> into) = 0;
  // Writes the bytes at an absolute offset in one request and returns how many were taken.
  virtual FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                          std::span<const std::uint8_t> bytes) = 0;
  virtual FileResult<FileState> stateOf(FileHandle handle) = 0;
  virtual FileResult<void> truncate(FileHandle handle, std::int64_t length) = 0;
  // Releases the handle, also when the close reports a failure.
  virtual FileResult<void> close(FileHandle handle) = 0;

 protected:
  FileSystem() = default;
  FileSystem(const FileSystem&) = default;
  FileSystem& operator=(const FileSystem&) = default;
  ~FileSystem() = default;
};

}  // namespace tarnwick
