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
FileResult<std::optional<Resolved>> statIfPresent(int folder, const EntryName& candidate) {
  Resolved resolved{candidate, {}};
  if (::fstatat(folder, candidate.path(), &resolved.status, 0) == 0) {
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
FileResult<std::optional<Resolved>> lowestMatching(int folder, std::string_view name) {
  DIR* directory = nullptr;
  if (folder == AT_FDCWD) {
    directory = ::opendir(".");
  } else {
    // A folder held by O_PATH cannot be read: it is opened for reading through itself, so that the
    // listing is of the same folder.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing >= 0) {
      directory = ::fdopendir(listing);
      if (directory == nullptr) {
        const int failure = errno;
        ::close(listing);
        errno = failure;
      }
    }
  }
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
    const FileResult<std::optional<Resolved>> found = statIfPresent(folder, candidate);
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

// The name in capitals, else as given: a stat of each, nothing more; or, where the name is to be
// found exactly, the one stat of it as given.
FileResult<std::optional<Resolved>> eitherSpelling(int folder, std::string_view name,
                                                   NameMatch match) {
  if (name.size() > EntryName::kLongest) {
    return failWith(errorFromErrno(ENAMETOOLONG));
  }
  if (match == NameMatch::Exact) {
    return statIfPresent(folder, EntryName(name));
  }
  EntryName upper(name);
  upper.toUpper();
  FileResult<std::optional<Resolved>> found = statIfPresent(folder, upper);
  if (found && !*found && upper.text() != name) {
    found = statIfPresent(folder, EntryName(name));
  }
  return found;
}

FileResult<Resolved> spelledAsGiven(int folder, std::string_view name, NameMatch match) {
  return existing(eitherSpelling(folder, name, match));
}

// A look at a link itself and a read of it, in the folder (the current directory as lstat and
// readlink take it, with no other call than those).
int lookAtLink(int folder, const char* path, struct stat& at) {
  return folder == AT_FDCWD ? ::lstat(path, &at)
                            : ::fstatat(folder, path, &at, AT_SYMLINK_NOFOLLOW);
}
ssize_t readLink(int folder, const char* path, std::span<char> into) {
  return folder == AT_FDCWD ? ::readlink(path, into.data(), into.size())
                            : ::readlinkat(folder, path, into.data(), into.size());
}

// The last part of the path that an entry's symbolic links lead to, each read in turn without
// opening anything, where the file there is the one that `status` found.
FinalName finalNameByLinks(int folder, const EntryName& entry, const struct stat& status) {
  constexpr int kMostLinks = 40;  // as the kernel follows them
  std::array<char, PATH_MAX> path{};
  std::size_t length = entry.text().size();
  std::copy_n(entry.text().begin(), length, path.begin());
  struct stat at {};
  for (int links = 0;; ++links) {
    if (lookAtLink(folder, path.data(), at) != 0 || links > kMostLinks) {
      return {};
    }
    if (!S_ISLNK(at.st_mode)) {
      break;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t read = readLink(folder, path.data(), std::span(target).first(target.size() - 1));
    if (read <= 0) {
      return {};
    }
    const auto size = static_cast<std::size_t>(read);
    // A relative target is relative to the folder of the link.
    const std::string_view sofar(path.data(), length);
    const std::size_t start =
        target[0] == '/' || sofar.rfind('/') == std::string_view::npos ? 0 : sofar.rfind('/') + 1;
    if (start + size >= path.size()) {
      return {};
    }
    std::copy_n(target.begin(), size, path.begin() + static_cast<std::ptrdiff_t>(start));
    length = start + size;
    path[length] = '\0';
  }
  if (!(identityOf(at) == identityOf(status))) {
    return {};
  }
  std::string_view last(path.data(), length);
  last.remove_prefix(last.rfind('/') + 1);  // none: npos + 1 is 0
  return last == "." || last == ".." ? FinalName{} : FinalName(last);
}

FileResult<Resolved> resolve(int folder, std::string_view name, NameMatch match) {
  FileResult<std::optional<Resolved>> found = eitherSpelling(folder, name, match);
  if (found && !*found && match == NameMatch::AnyCase) {
    // Neither spelling is there: the directory is read for any other case of the name. The lowest
    // entry that leads to a file wins, so a broken link cannot hide a good save.
    found = lowestMatching(folder, name);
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

LinuxFileSystem::~LinuxFileSystem() {
  if (folderFd_ >= 0) {
    ::close(folderFd_);
  }
}

void LinuxFileSystem::useFolder(std::string_view folder, NameMatch match) {
  match_ = match;
  folder_ = folder;
}

FileResult<int> LinuxFileSystem::folder() {
  if (folder_.empty()) {
    return AT_FDCWD;
  }
  if (folderFd_ < 0 && !folderFailure_) {
    // Terminated here, at the one open, so that a run without a folder holds no room for a path.
    std::array<char, PATH_MAX> path{};
    if (folder_.size() >= path.size()) {
      folderFailure_ = errorFromErrno(ENAMETOOLONG);
      return failWith(*folderFailure_);
    }
    std::copy(folder_.begin(), folder_.end(), path.begin());
    // O_PATH: a folder that may be searched but not listed is held as well, and only its search
    // permission counts, as for the current directory.
    folderFd_ =
        retryOnInterrupt([&] { return ::open(path.data(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (folderFd_ < 0) {
      folderFailure_ = errorFromErrno(errno);
    }
  }
  if (folderFailure_) {
    return failWith(*folderFailure_);
  }
  return folderFd_;
}

FileResult<Opened> LinuxFileSystem::openExisting(std::string_view name, Access access,
                                                 RunLock lock) {
  const FileResult<int> in = folder();
  if (!in) {
    return failWith(in.error());
  }
  const bool foundBefore = found_ && found_->asked.text() == name;
  // An entry that an open of the run has reached is opened again by name alone: the fstat below
  // tells what the open reached, and the run checks it to be the same file.
  const bool reachedBefore = foundBefore && found_->reached;
  if (!reachedBefore) {
    const FileResult<Resolved> resolved =
        foundBefore ? existing(statIfPresent(*in, found_->entry)) : resolve(*in, name, match_);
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
  const int fd = retryOnInterrupt([&] { return ::openat(*in, found_->entry.path(), flags); });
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
  const FileResult<int> in = folder();
  if (!in) {
    return {in.error() == ErrorNumber::FileNotFound ? LookedUp::Kind::None : LookedUp::Kind::Failed,
            {}};
  }
  const bool foundBefore = found_ && found_->asked.text() == name;
  const FileResult<Resolved> resolved =
      foundBefore ? existing(statIfPresent(*in, found_->entry)) : spelledAsGiven(*in, name, match_);
  if (resolved && !foundBefore) {
    found_ = Found{EntryName(name), resolved->name};
  }
  if (resolved) {
    FoundFile file = foundAs(resolved->status);
    file.finalName = finalNameByLinks(*in, found_->entry, resolved->status);
    return {LookedUp::Kind::File, file};
  }
  if (resolved.error() != ErrorNumber::FileNotFound) {
    return {LookedUp::Kind::Failed, {}};
  }
  // A name to be found exactly needs no read of the folder to be known absent.
  const bool told = foundBefore || match_ == NameMatch::Exact;
  return {told ? LookedUp::Kind::None : LookedUp::Kind::Unread, {}};
}

PathIs LinuxPaths::examine(std::string_view path) {
  std::array<char, PATH_MAX> terminated{};
  if (path.size() >= terminated.size()) {
    return {PathIs::Kind::Untold, PathTrouble::TooLong};
  }
  std::copy(path.begin(), path.end(), terminated.begin());
  // stat, which follows symbolic links: a dangling link names no file, and nothing is created.
  struct stat status {};
  if (::stat(terminated.data(), &status) == 0) {
    return {S_ISDIR(status.st_mode) ? PathIs::Kind::Folder : PathIs::Kind::File, {}};
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return {PathIs::Kind::Nothing, {}};
  }
  return {PathIs::Kind::Untold, troubleFromErrno(errno)};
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
