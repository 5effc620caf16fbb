#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/errno_table.h"
#include "save/ascii_case.h"

namespace tarnwick::posix {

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
  std::string name;
  struct stat status;
};

// Looks the entry up by stat, which follows symbolic links. A missing entry is nothing, and so is
// a link that leads to no file, dangling or looping; any other failure is the open's failure.
FileResult<std::optional<Resolved>> statIfPresent(const std::string& candidate) {
  Resolved resolved{candidate, {}};
  if (::stat(candidate.c_str(), &resolved.status) == 0) {
    return std::optional<Resolved>(std::move(resolved));
  }
  if (errno != ENOENT && errno != ELOOP) {
    return failWithErrno();
  }
  return std::optional<Resolved>();
}

// The first of the entries that leads to a file, if any.
FileResult<std::optional<Resolved>> firstPresent(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    FileResult<std::optional<Resolved>> found = statIfPresent(entry);
    if (!found || *found) {
      return found;
    }
  }
  return std::optional<Resolved>();
}

// What a lookup found, with nothing found as "File not found".
FileResult<Resolved> existing(FileResult<std::optional<Resolved>> found) {
  if (!found) {
    return failWith(found.error());
  }
  if (!*found) {
    return failWith(ErrorNumber::FileNotFound);
  }
  return std::move(**found);
}

// Every entry of the current directory that equals the name ignoring case, lowest first.
FileResult<std::vector<std::string>> allMatching(std::string_view name) {
  DIR* directory = ::opendir(".");
  if (directory == nullptr) {
    return failWithErrno();
  }
  std::vector<std::string> matching;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      break;
    }
    const std::string_view candidate(entry->d_name);
    if (equalsIgnoringAsciiCase(candidate, name)) {
      matching.emplace_back(candidate);
    }
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) {
    return failWith(errorFromErrno(readError));
  }
  std::sort(matching.begin(), matching.end());
  return matching;
}

FileResult<Resolved> resolve(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), toUpperAscii);
  std::vector<std::string> candidates{upper};
  if (upper != name) {
    candidates.emplace_back(name);
  }
  FileResult<std::optional<Resolved>> found = firstPresent(candidates);
  if (found && !*found) {
    // Neither spelling is there: the directory is read for any other case of the name. The lowest
    // entry that leads to a file wins, so a broken link cannot hide a good save.
    const FileResult<std::vector<std::string>> matching = allMatching(name);
    if (!matching) {
      return failWith(matching.error());
    }
    found = firstPresent(*matching);
  }
  return existing(std::move(found));
}

}  // namespace

FileResult<FileHandle> PosixFileSystem::openExisting(std::string_view name, Access access) {
  const bool foundBefore = found_ && found_->asked == name;
  const FileResult<Resolved> resolved =
      foundBefore ? existing(firstPresent({found_->entry})) : resolve(name);
  if (!resolved) {
    if (watcher_ != nullptr) {
      resolved.error() == ErrorNumber::FileNotFound ? watcher_->foundNone()
                                                    : watcher_->lookupFailed();
    }
    return failWith(resolved.error());
  }
  if (!foundBefore) {
    found_ = Found{std::string(name), resolved->name};
  }
  if (watcher_ != nullptr) {
    watcher_->found(static_cast<std::uint64_t>(resolved->status.st_dev),
                    static_cast<std::uint64_t>(resolved->status.st_ino));
  }
  // A FIFO, a device or a directory is never opened: opening one could block or act on hardware.
  if (!S_ISREG(resolved->status.st_mode)) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  // O_NONBLOCK keeps an entry swapped for a FIFO since the stat from blocking the open; the fstat
  // below then refuses it. O_CREAT is never given, so no open creates the save.
  const int flags =
      (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = retryOnInterrupt([&] { return ::open(resolved->name.c_str(), flags); });
  if (fd < 0) {
    return failWithErrno();
  }
  struct stat status {};
  std::optional<ErrorNumber> refused;
  // Once it is known to be a regular file, its reads and writes behave as on any blocking
  // descriptor.
  const bool inspected = ::fstat(fd, &status) == 0;
  if (inspected && !S_ISREG(status.st_mode)) {
    refused = ErrorNumber::PathFileAccessError;
  } else if (!inspected || ::fcntl(fd, F_SETFL, 0) != 0) {
    refused = errorFromErrno(errno);
  }
  if (refused) {
    ::close(fd);
    return failWith(*refused);
  }
  if (watcher_ != nullptr) {
    watcher_->reached(static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino));
  }
  return FileHandle{fd};
}

FileResult<std::size_t> PosixFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                                std::span<std::uint8_t> into) {
  const ssize_t got =
      retryOnInterrupt([&] { return ::pread(fdOf(handle), into.data(), into.size(), offset); });
  if (got < 0) {
    return failWithErrno();
  }
  return static_cast<std::size_t>(got);
}

FileResult<std::size_t> PosixFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                                 std::span<const std::uint8_t> bytes) {
  const ssize_t taken =
      retryOnInterrupt([&] { return ::pwrite(fdOf(handle), bytes.data(), bytes.size(), offset); });
  if (taken < 0) {
    return failWithErrno();
  }
  return static_cast<std::size_t>(taken);
}

FileResult<FileState> PosixFileSystem::stateOf(FileHandle handle) {
  struct stat status {};
  if (::fstat(fdOf(handle), &status) != 0) {
    return failWithErrno();
  }
  constexpr std::int64_t kNanoseconds = 1'000'000'000;
  return FileState{
      static_cast<std::uint64_t>(status.st_dev),
      static_cast<std::uint64_t>(status.st_ino),
      status.st_size,
      status.st_mtim.tv_sec * kNanoseconds + status.st_mtim.tv_nsec,
      status.st_ctim.tv_sec * kNanoseconds + status.st_ctim.tv_nsec,
  };
}

FileResult<void> PosixFileSystem::truncate(FileHandle handle, std::int64_t length) {
  if (retryOnInterrupt([&] { return ::ftruncate(fdOf(handle), length); }) != 0) {
    return failWithErrno();
  }
  return {};
}

FileResult<void> PosixFileSystem::lockForRun(FileHandle handle) {
  // Both kinds, so that a holder of either is met: flock, and an open file description's record
  // lock, which also conflicts with a classic POSIX lock. Never a classic POSIX lock of our own:
  // closing any other descriptor on the save would drop it. The locks end with the descriptor.
  const auto noLocksHere = [] { return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS; };
  if (retryOnInterrupt([&] { return ::flock(fdOf(handle), LOCK_EX | LOCK_NB); }) != 0) {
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
  if (retryOnInterrupt([&] { return ::fcntl(fdOf(handle), F_OFD_SETLK, &whole); }) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return failWith(ErrorNumber::PermissionDenied);
    }
    if (!noLocksHere() && errno != EINVAL) {
      return failWithErrno();
    }
  }
  return {};
}

FileResult<void> PosixFileSystem::close(FileHandle handle) {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (::close(fdOf(handle)) != 0 && errno != EINTR) {
    return failWithErrno();
  }
  return {};
}

// Straight to the kernel: the C library's sigprocmask leaves out the two signals that it keeps for
// itself (32 and 33), and any other process may send those as well. The tool starts no threads, so
// nothing of the C library waits on them meanwhile.
void PosixFileSystem::holdInterruptions() {
  const KernelSignalSet all = ~KernelSignalSet{0};
  holding_ = ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &heldFrom_, sizeof all) == 0;
}

void PosixFileSystem::releaseInterruptions() {
  if (holding_) {
    holding_ = false;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &heldFrom_, nullptr, sizeof heldFrom_);
  }
}

}  // namespace tarnwick::posix
