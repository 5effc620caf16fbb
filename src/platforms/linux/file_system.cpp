#include "file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include "error_table.h"
#include "save/ascii_case.h"

namespace tarnwick::linux_os {

namespace {

Unexpected<ErrorNumber> failWithErrno() {
  return failWith(errorFromErrno(errno));
}

template <class Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

int fdOf(FileHandle handle) {
  return static_cast<int>(handle.value);
}

struct Resolved {
  EntryName name;
  struct stat status;
};

FileState stateOf(const struct stat& status) {
  constexpr std::int64_t kNanoseconds = 1'000'000'000;
  return FileState{
      identityOf(status),
      status.st_size,
      status.st_mtim.tv_sec * kNanoseconds + status.st_mtim.tv_nsec,
      status.st_ctim.tv_sec * kNanoseconds + status.st_ctim.tv_nsec,
  };
}

// Looks the entry up by stat, which follows symbolic links. A missing entry is nothing, and so is
// a link that leads to no file, dangling or looping; any other failure is the open's failure.
FileResult<std::optional<Resolved>> statIfPresent(const EntryName& candidate) {
  Resolved resolved{candidate, {}};
  if (::stat(candidate.path(), &resolved.status) == 0) {
    return std::optional<Resolved>(resolved);
  }
  if (errno != ENOENT && errno != ELOOP) {
    return failWithErrno();
  }
  return std::optional<Resolved>();
}

// What a lookup found, with nothing found as "File not found".
FileResult<Resolved> existing(const FileResult<std::optional<Resolved>>& found) {
  if (!found) {
    return failWith(found.error());
  }
  if (!*found) {
    return failWith(ErrorNumber::FileNotFound);
  }
  return **found;
}

// The lowest entry of the current directory, in byte order, that equals the name ignoring case and
// leads to a file, in one pass: an entry whose stat fails for another reason than being absent
// stands where it falls in that order, as the lookup's failure.
FileResult<std::optional<Resolved>> lowestMatching(std::string_view name) {
  DIR* directory = ::opendir(".");
  if (directory == nullptr) {
    return failWithErrno();
  }
  std::optional<Resolved> lowest;
  std::optional<EntryName> lowestFailing;
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      break;
    }
    const std::string_view text(entry->d_name);
    if (!equalsIgnoringAsciiCase(text, name)) {
      continue;
    }
    const EntryName candidate(text);  // as long as the name, so it fits
    const bool belowLowest = !lowest || candidate.text() < lowest->name.text();
    const bool belowFailing = !lowestFailing || candidate.text() < lowestFailing->text();
    if (!belowLowest || !belowFailing) {
      continue;  // a lower one already decides
    }
    const FileResult<std::optional<Resolved>> found = statIfPresent(candidate);
    if (!found) {
      lowestFailing = candidate;
      failure = errno;
    } else if (*found) {
      lowest = *found;
    }
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    return failWith(errorFromErrno(readError));
  }
  if (lowestFailing && (!lowest || lowestFailing->text() < lowest->name.text())) {
    return failWith(errorFromErrno(failure));
  }
  return lowest;
}

// Keeps every other run of the tool off the file for as long as the descriptor is open.
FileResult<void> lockForRun(int fd) {
  // Both kinds, so that a holder of either is met: flock, and an open file description's record
  // lock, which also conflicts with a classic POSIX lock. Never a classic POSIX lock of our own:
  // closing any other descriptor on the save would drop it. The locks end with the descriptor.
  const auto noLocksHere = [] { return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS; };
  if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) {
      return failWith(ErrorNumber::PermissionDenied);
    }
    if (!noLocksHere()) {
      return failWithErrno();
    }
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (retryOnInterrupt([&] { return ::fcntl(fd, F_OFD_SETLK, &whole); }) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return failWith(ErrorNumber::PermissionDenied);
    }
    if (!noLocksHere() && errno != EINVAL) {
      return failWithErrno();
    }
  }
  return {};
}

// A file as the held output compares it with standard output: a length only where it is a regular
// file, as only a regular file can hold a save.
FoundFile foundAs(const struct stat& status) {
  return {identityOf(status),
          S_ISREG(status.st_mode) ? std::optional<std::int64_t>(status.st_size) : std::nullopt};
}

// The name in capitals, else as given: a stat of each, nothing more.
FileResult<std::optional<Resolved>> eitherSpelling(std::string_view name) {
  if (name.size() > EntryName::kLongest) {
    return failWith(errorFromErrno(ENAMETOOLONG));
  }
  EntryName upper(name);
  upper.toUpper();
  FileResult<std::optional<Resolved>> found = statIfPresent(upper);
  if (found && !*found && upper.text() != name) {
    found = statIfPresent(EntryName(name));
  }
  return found;
}

FileResult<Resolved> spelledAsGiven(std::string_view name) {
  return existing(eitherSpelling(name));
}

// The last part of the path that an entry's symbolic links lead to, each read in turn without
// opening anything, where the file there is the one that `status` found.
FinalName finalNameByLinks(const EntryName& entry, const struct stat& status) {
  constexpr int kMostLinks = 40;  // as the kernel follows them
  std::array<char, PATH_MAX> path{};
  std::size_t length = entry.text().size();
  std::copy_n(entry.text().begin(), length, path.begin());
  struct stat at {};
  for (int links = 0;; ++links) {
    if (::lstat(path.data(), &at) != 0 || links > kMostLinks) {
      return {};
    }
    if (!S_ISLNK(at.st_mode)) {
      break;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t read = ::readlink(path.data(), target.data(), target.size() - 1);
    if (read <= 0) {
      return {};
    }
    const auto size = static_cast<std::size_t>(read);
    // A relative target is relative to the folder of the link.
    const std::string_view sofar(path.data(), length);
    const std::size_t folder =
        target[0] == '/' || sofar.rfind('/') == std::string_view::npos ? 0 : sofar.rfind('/') + 1;
    if (folder + size >= path.size()) {
      return {};
    }
    std::copy_n(target.begin(), size, path.begin() + static_cast<std::ptrdiff_t>(folder));
    length = folder + size;
    path[length] = '\0';
  }
  if (!(identityOf(at) == identityOf(status))) {
    return {};
  }
  std::string_view last(path.data(), length);
  last.remove_prefix(last.rfind('/') + 1);  // none: npos + 1 is 0
  return last == "." || last == ".." ? FinalName{} : FinalName(last);
}

FileResult<Resolved> resolve(std::string_view name) {
  FileResult<std::optional<Resolved>> found = eitherSpelling(name);
  if (found && !*found) {
    // Neither spelling is there: the directory is read for any other case of the name. The lowest
    // entry that leads to a file wins, so a broken link cannot hide a good save.
    found = lowestMatching(name);
  }
  return existing(found);
}

}  // namespace

FileIdentity identityOf(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

FinalName finalNameOf(int fd, const FileIdentity& file) {
  constexpr std::string_view kLinks = "/proc/self/fd/";
  std::array<char, kLinks.size() + 12> link{};
  std::copy(kLinks.begin(), kLinks.end(), link.begin());
  std::size_t at = kLinks.size();
  std::array<char, 12> digits{};
  std::size_t count = 0;
  for (auto rest = static_cast<unsigned>(fd); count == 0 || rest > 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  while (count > 0) {
    link[at++] = digits[--count];
  }
  std::array<char, PATH_MAX> path{};
  const ssize_t length = ::readlink(link.data(), path.data(), path.size() - 1);
  if (length <= 0 || path[0] != '/') {
    return {};
  }
  struct stat named {};
  if (::stat(path.data(), &named) != 0 || !(identityOf(named) == file)) {
    return {};
  }
  std::string_view last(path.data(), static_cast<std::size_t>(length));
  last.remove_prefix(last.rfind('/') + 1);  // there is one: the path begins with it
  return FinalName(last);
}

EntryName::EntryName(std::string_view text) : size_(std::min(text.size(), kLongest)) {
  std::copy_n(text.begin(), size_, chars_.begin());
}

void EntryName::toUpper() {
  std::transform(chars_.begin(), chars_.begin() + static_cast<std::ptrdiff_t>(size_),
                 chars_.begin(), toUpperAscii);
}

FileResult<Opened> LinuxFileSystem::openExisting(std::string_view name, Access access,
                                                 RunLock lock) {
  const bool foundBefore = found_ && found_->asked.text() == name;
  // An entry that an open of the run has reached is opened again by name alone: the fstat below
  // tells what the open reached, and the run checks it to be the same file.
  const bool reachedBefore = foundBefore && found_->reached;
  if (!reachedBefore) {
    const FileResult<Resolved> resolved =
        foundBefore ? existing(statIfPresent(found_->entry)) : resolve(name);
    if (!resolved) {
      return failWith(resolved.error());
    }
    if (!foundBefore) {
      found_ = Found{EntryName(name), resolved->name};
    }
    // A FIFO, a device or a directory is never opened: opening one could block or act on hardware.
    if (!S_ISREG(resolved->status.st_mode)) {
      return failWith(ErrorNumber::PathFileAccessError);
    }
  }
  // O_NONBLOCK keeps an entry swapped for a FIFO since the stat from blocking the open; the fstat
  // below then refuses it. On a regular file it changes nothing. O_CREAT is never given, so no
  // open creates the save.
  const int flags =
      (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = retryOnInterrupt([&] { return ::open(found_->entry.path(), flags); });
  if (fd < 0) {
    return failWithErrno();
  }
  // The lock first, so that one fstat both tells what the open reached and is the state that the
  // run compares with later: a run that patched the save before the lock was taken is then no
  // rewrite. What it reached decides first: anything but a regular file is refused as such,
  // whatever its lock gave.
  const FileResult<void> locked = lock == RunLock::Take ? lockForRun(fd) : FileResult<void>{};
  struct stat status {};
  const bool inspected = ::fstat(fd, &status) == 0;
  if (!inspected || !S_ISREG(status.st_mode)) {
    const ErrorNumber refused =
        inspected ? ErrorNumber::PathFileAccessError : errorFromErrno(errno);
    ::close(fd);
    return failWith(refused);
  }
  found_->reached = true;
  if (!locked) {
    ::close(fd);
    return failWith(locked.error());
  }
  return Opened{FileHandle{fd}, foundAs(status), linux_os::stateOf(status)};
}

// The entry that an earlier open or lookup found is looked at again, as an open would use it;
// else the two spellings that need no read of the directory, which only an open makes.
LookedUp LinuxFileSystem::lookUp(std::string_view name) {
  const bool foundBefore = found_ && found_->asked.text() == name;
  const FileResult<Resolved> resolved =
      foundBefore ? existing(statIfPresent(found_->entry)) : spelledAsGiven(name);
  if (resolved && !foundBefore) {
    found_ = Found{EntryName(name), resolved->name};
  }
  if (resolved) {
    FoundFile file = foundAs(resolved->status);
    file.finalName = finalNameByLinks(found_->entry, resolved->status);
    return {LookedUp::Kind::File, file};
  }
  if (resolved.error() != ErrorNumber::FileNotFound) {
    return {LookedUp::Kind::Failed, {}};
  }
  return {foundBefore ? LookedUp::Kind::None : LookedUp::Kind::Unread, {}};
}

bool LinuxFileSystem::namesAnEntry(std::string_view path) {
  // A path as long as PATH_MAX or longer is one that the kernel refuses as too long.
  std::array<char, PATH_MAX> terminated{};
  if (path.size() >= terminated.size()) {
    return false;
  }
  std::copy(path.begin(), path.end(), terminated.begin());
  // lstat: a dangling link is an entry too.
  struct stat status {};
  return ::lstat(terminated.data(), &status) == 0 ||
         (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG);
}

FileResult<std::size_t> LinuxFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                                std::span<std::uint8_t> into) {
  const ssize_t got =
      retryOnInterrupt([&] { return ::pread(fdOf(handle), into.data(), into.size(), offset); });
  if (got < 0) {
    return failWithErrno();
  }
  return static_cast<std::size_t>(got);
}

FileResult<std::size_t> LinuxFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                                 std::span<const std::uint8_t> bytes) {
  const ssize_t taken =
      retryOnInterrupt([&] { return ::pwrite(fdOf(handle), bytes.data(), bytes.size(), offset); });
  if (taken < 0) {
    return failWithErrno();
  }
  return static_cast<std::size_t>(taken);
}

FileResult<FileState> LinuxFileSystem::stateOf(FileHandle handle) {
  struct stat status {};
  if (::fstat(fdOf(handle), &status) != 0) {
    return failWithErrno();
  }
  return linux_os::stateOf(status);
}

FileResult<void> LinuxFileSystem::truncate(FileHandle handle, std::int64_t length) {
  if (retryOnInterrupt([&] { return ::ftruncate(fdOf(handle), length); }) != 0) {
    return failWithErrno();
  }
  return {};
}

FileResult<void> LinuxFileSystem::flush(FileHandle handle) {
  // The data and the length, not the times: what a later run needs of the save. EINVAL and EROFS
  // tell a file that cannot be flushed (a file system without the call, a special file).
  if (retryOnInterrupt([&] { return ::fdatasync(fdOf(handle)); }) != 0 && errno != EINVAL &&
      errno != EROFS) {
    return failWithErrno();
  }
  return {};
}

FinalName LinuxFileSystem::finalNameOf(FileHandle handle, const FileIdentity& reached) {
  return linux_os::finalNameOf(fdOf(handle), reached);
}

FileResult<void> LinuxFileSystem::close(FileHandle handle) {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (::close(fdOf(handle)) != 0 && errno != EINTR) {
    return failWithErrno();
  }
  return {};
}

}  // namespace tarnwick::linux_os
