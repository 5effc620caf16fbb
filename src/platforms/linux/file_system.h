#pragma once

#include <sys/types.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "system/file_system.h"
#include "system/paths.h"

// Where either is narrower, a save changed after 2038-01-19 or over 2 GiB cannot even be looked
// up; every includer (the tests too) is held to it, so that all agree on struct stat.
static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8,
              "file offsets and times must be 64 bits wide: build with _FILE_OFFSET_BITS=64 and "
              "_TIME_BITS=64, as the top CMakeLists.txt does");

struct stat;

namespace tarnwick::linux_os {

// The file that a stat or fstat result names.
FileIdentity identityOf(const struct stat& status);

// The last part of the path that an open descriptor's /proc link shows, where /proc tells it and
// a stat of that path reaches `file`, the descriptor's own: else it cannot be believed (no /proc,
// a /proc of another kind or of another pid namespace, a path longer than the link can show, a
// deleted file).
FinalName finalNameOf(int fd, const FileIdentity& file);

// A name in the current directory, held without the heap. The names that a lookup tries are as
// long as the one it was asked for.
class EntryName {
 public:
  static constexpr std::size_t kLongest = NAME_MAX;

  EntryName() = default;
  explicit EntryName(std::string_view text);  // cut at kLongest

  std::string_view text() const { return {chars_.data(), size_}; }
  const char* path() const { return chars_.data(); }
  void toUpper();

 private:
  std::array<char, kLongest + 1> chars_{};  // ends with a zero
  std::size_t size_ = 0;
};

// Files in the current directory. A name is found without regard to ASCII letter case: the name in
// capitals if that entry exists, else the name as given, else the lowest (in byte order) of the
// entries that equal it ignoring case. The directory is read only in that last case. An entry that
// leads to no file (a dangling or looping symbolic link) counts as no entry of that name.
//
// The entry that the first lookup found is the one every later open of the same name uses, without
// a second lookup, also when the open that followed it failed: the run checks each later open to
// be the same file anyway, and the directory is then read at most once a run. An open hands back
// the state its own fstat took, the first answer about the handle.
//
// A folder given with useFolder is opened once, with O_PATH, at the first lookup or open; every
// later lookup, listing and open goes through that descriptor (fstatat, openat), so that a folder
// renamed or swapped on its path meanwhile changes nothing. Without one, the current directory is
// used as AT_FDCWD, with no call more.
class LinuxFileSystem final : public FileSystem {
 public:
  LinuxFileSystem() = default;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;
  ~LinuxFileSystem();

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
  struct Found {
    EntryName asked;
    EntryName entry;
    bool reached = false;  // an open of the entry succeeded
  };
  // The save's folder: AT_FDCWD, or the descriptor that its first use opened, or why that open
  // failed.
  FileResult<int> folder();

  std::optional<Found> found_;
  NameMatch match_ = NameMatch::AnyCase;
  std::string_view folder_;  // as the command line gave it, which lasts the run; empty: none
  int folderFd_ = -1;
  std::optional<ErrorNumber> folderFailure_;
};

// What a path given on the command line names, by a stat of it.
class LinuxPaths final : public Paths {
 public:
  PathIs examine(std::string_view path) override;
};

}  // namespace tarnwick::linux_os
