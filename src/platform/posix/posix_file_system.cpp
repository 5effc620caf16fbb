#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/posix/errno_table.h"

namespace tarnwick::posix {

namespace {

[[noreturn]] void failWithErrno() {
  throw errorFromErrno(errno);
}

template <class Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

char toUpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toUpperAscii(x) == toUpperAscii(y);
         });
}

class PosixFileHandle final : public FileHandle {
 public:
  explicit PosixFileHandle(int fd) : fd_(fd) {}
  ~PosixFileHandle() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> into) override {
    const ssize_t got =
        retryOnInterrupt([&] { return ::pread(fd_, into.data(), into.size(), offset); });
    if (got < 0) {
      failWithErrno();
    }
    return static_cast<std::size_t>(got);
  }

  std::size_t writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    const ssize_t taken =
        retryOnInterrupt([&] { return ::pwrite(fd_, bytes.data(), bytes.size(), offset); });
    if (taken < 0) {
      failWithErrno();
    }
    return static_cast<std::size_t>(taken);
  }

  std::int64_t size() override {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
      failWithErrno();
    }
    return status.st_size;
  }

  void truncate(std::int64_t length) override {
    if (retryOnInterrupt([&] { return ::ftruncate(fd_, length); }) != 0) {
      failWithErrno();
    }
  }

  void close() override {
    if (fd_ < 0) {
      return;
    }
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
      failWithErrno();
    }
  }

 private:
  int fd_;
};

class Directory {
 public:
  Directory() : dir_(::opendir(".")) {
    if (dir_ == nullptr) {
      failWithErrno();
    }
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() { ::closedir(dir_); }

  // The next entry's name, or none at the end.
  std::optional<std::string_view> next() {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0) {
        failWithErrno();
      }
      return std::nullopt;
    }
    return std::string_view(entry->d_name);
  }

 private:
  DIR* dir_;
};

struct Resolved {
  std::string name;
  struct stat status;
};

// Looks the entry up by stat, which follows symbolic links; a missing candidate moves on to the
// next, any other failure is the open's failure.
std::optional<Resolved> statIfPresent(const std::string& candidate) {
  Resolved resolved{candidate, {}};
  if (::stat(candidate.c_str(), &resolved.status) == 0) {
    return resolved;
  }
  if (errno != ENOENT) {
    failWithErrno();
  }
  return std::nullopt;
}

Resolved resolve(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), toUpperAscii);
  if (auto found = statIfPresent(upper)) {
    return *found;
  }
  const std::string asGiven(name);
  if (asGiven != upper) {
    if (auto found = statIfPresent(asGiven)) {
      return *found;
    }
  }
  std::optional<std::string> lowest;
  Directory directory;
  while (const auto entry = directory.next()) {
    if (equalsIgnoringAsciiCase(*entry, name) && (!lowest || *entry < *lowest)) {
      lowest = std::string(*entry);
    }
  }
  if (lowest) {
    if (auto found = statIfPresent(*lowest)) {
      return *found;
    }
  }
  throw errorFromErrno(ENOENT);
}

[[noreturn]] void refuseNonRegular() {
  throw FileError(ErrorNumber::PathFileAccessError, true);
}

}  // namespace

std::unique_ptr<FileHandle> PosixFileSystem::openExisting(std::string_view name, Access access) {
  const Resolved resolved = resolve(name);
  // A FIFO, a device or a directory is never opened: opening one could block or act on hardware.
  if (!S_ISREG(resolved.status.st_mode)) {
    refuseNonRegular();
  }
  // O_NONBLOCK keeps an entry swapped for a FIFO since the stat from blocking the open; the fstat
  // below then refuses it. O_CREAT is never given, so no open creates the save.
  const int flags =
      (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = retryOnInterrupt([&] { return ::open(resolved.name.c_str(), flags); });
  if (fd < 0) {
    failWithErrno();
  }
  auto handle = std::make_unique<PosixFileHandle>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    failWithErrno();
  }
  if (!S_ISREG(status.st_mode)) {
    refuseNonRegular();
  }
  // Regular-file reads and writes then behave as on any blocking descriptor.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    failWithErrno();
  }
  return handle;
}

}  // namespace tarnwick::posix
