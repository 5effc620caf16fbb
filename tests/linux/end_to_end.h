#pragma once

// What the Linux end-to-end tests share: the ways to run the tool around a save, the saves and
// outputs they expect, the holders of a lock and a private mount namespace.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/tool_run.h"

namespace tarnwick::testing::end_to_end {

// The copyright line of LICENSE, read here on its own, so that --version is held against the
// file rather than against what the build made of it.
inline std::string licenceCopyrightLine() {
  std::ifstream licence(TARNWICK_LICENSE);
  std::string line;
  while (std::getline(licence, line)) {
    if (line.starts_with("Copyright ")) {
      return line;
    }
  }
  ADD_FAILURE() << TARNWICK_LICENSE << " has no copyright line";
  return "";
}

// A process blocked opening a FIFO for writing, as one is until some reader opens the FIFO.
class BlockedWriter {
 public:
  explicit BlockedWriter(std::string fifo) : fifo_(std::move(fifo)), pid_(::fork()) {
    if (pid_ == 0) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      ::_exit(fd >= 0 ? 0 : 1);
    }
  }
  BlockedWriter(const BlockedWriter&) = delete;
  BlockedWriter& operator=(const BlockedWriter&) = delete;
  ~BlockedWriter() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Once the writer sleeps, which it does only in its open; until then a reader could come and go
  // unseen.
  ::testing::AssertionResult waitUntilBlocked() const {
    return waitForProcessState(pid_, 'S', "the writer to sleep in its open of the FIFO",
                               std::chrono::seconds(5));
  }

  // Whether the writer is still blocked after a grace time in which a released one would end.
  bool stillBlocked() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return !ended();
  }

  // Opens the FIFO for reading, which must release the writer; true when it then ends.
  bool releases() {
    const int reader = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(reader);
    return ended();
  }

 private:
  bool ended() {
    if (!ended_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      ended_ = true;
    }
    return ended_;
  }

  std::string fifo_;
  pid_t pid_;
  bool ended_ = false;
};

// Runs a patch, a refused year and a failure with the given standard descriptors closed: only the
// closed ones' text is lost, and (where strace can tell) the save never takes one of their
// numbers: on 1 it would receive the tool's text, on 2 any message of the C library. Returns the
// error that kept the tool from starting so, 0 when it ran.
inline int closedDescriptorsLoseOnlyTheirText(const std::vector<int>& closed, bool withoutDevNull) {
  const bool withStrace = whyNoStrace().empty();
  struct Case {
    std::string name;
    TestSave save;
    std::string out;
    int status;
    bool patches;
  };
  const std::vector<Case> cases{
      {"patch", TestSave::patchable(), kPatchableSummary + "\r\n", 0, true},
      {"year", TestSave::patchable().year(1000),
       summaryOf("  1000 AD ", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0, false},
      {"slot 20", TestSave::patchable(20),
       failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255, false},
  };
  const bool outputClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", closed from " + std::to_string(closed.front()) + " to " +
                 std::to_string(closed.back()));
    const TempDir dir;
    dir.write("civil0.sve", c.save.bytes());
    Options options;
    options.closedDescriptors = closed;
    options.withoutDevNull = withoutDevNull;
    if (withStrace) {
      options.strace = {"-P", "civil0.sve", "-e", "trace=openat"};
    }
    const Outcome outcome = runTool(dir, options);
    if (outcome.startError != 0) {
      return outcome.startError;
    }
    // The save's own descriptors: "openat(AT_FDCWD, "civil0.sve", ...) = 3".
    for (std::size_t at = 0; (at = outcome.trace.find("openat(", at)) != std::string::npos; ++at) {
      const std::size_t result = outcome.trace.find(") = ", at);
      if (result == std::string::npos) {
        ADD_FAILURE() << "no result in " << outcome.trace;
        break;
      }
      EXPECT_GE(std::strtol(outcome.trace.c_str() + result + 4, nullptr, 10), 3) << outcome.trace;
    }
    EXPECT_EQ(withStrace, outcome.trace.find("openat(") != std::string::npos) << outcome.trace;
    EXPECT_EQ(outcome.out, outputClosed ? "" : c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(c.save.bytes(), 0) : c.save.bytes());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"civil0.sve"});
  }
  return 0;
}

inline const std::vector<std::vector<int>> kClosedDescriptors{{0}, {1}, {2}, {0, 1, 2}};

// Writes one line to a file of /proc; returns 0 or the errno of the step that failed.
inline int writeProcFile(const char* path, const std::string& line) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int error = written < 0 ? errno : 0;
  ::close(fd);
  if (error == 0 && written != static_cast<ssize_t>(line.size())) {
    return EIO;
  }
  return error;
}

// Moves this process into a mount namespace of its own, in which mounts do not leak out. Root
// gets one directly; an ordinary user gets one inside a user namespace of its own in which it is
// root, as `unshare -rm` does, where the system allows unprivileged user namespaces. Returns 0 or
// the errno of the step that failed.
inline int isolateMounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const int error = errno;
    if (error != EPERM || ::geteuid() == 0) {
      return error;
    }
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return errno;
    }
    for (const auto& [path, line] : {
             std::pair<const char*, std::string>{"/proc/self/uid_map",
                                                 "0 " + std::to_string(uid) + " 1"},
             {"/proc/self/setgroups", "deny"},
             {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"},
         }) {
      if (const int failed = writeProcFile(path, line); failed != 0) {
        return failed;
      }
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return errno;
  }
  return 0;
}

// A small file system of its own, mounted over a temporary folder in a private mount namespace.
class PrivateFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once per process: a second unshare would nest another namespace. The errno is kept with the
    // outcome, since later tests in the same process see an errno that has long moved on.
    static const int isolationError = isolateMounts();
    if (isolationError != 0) {
      GTEST_SKIP() << "no private mount namespace here: " << std::strerror(isolationError);
    }
    if (::mount("tarnwick-test", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      ::umount2(dir.path().c_str(), MNT_DETACH);
    }
  }

  TempDir dir;

 private:
  bool mounted_ = false;
};

// The entries of a folder in the order that the file system lists them.
inline std::vector<std::string> listingOrder(const TempDir& dir) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.path().c_str());
  if (folder == nullptr) {
    return names;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(folder);
  return names;
}

// Another process holding a lock on a file until it is destroyed.
class LockHolder {
 public:
  enum class Kind { Flock, Record };

  LockHolder(const std::string& path, Kind kind) {
    std::array<int, 2> ready{};
    std::array<int, 2> release{};
    if (::pipe(ready.data()) != 0 || ::pipe(release.data()) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      struct ::flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const bool locked = fd >= 0 && (kind == Kind::Flock ? ::flock(fd, LOCK_EX | LOCK_NB) == 0
                                                          : ::fcntl(fd, F_SETLK, &whole) == 0);
      const char result = locked ? 'y' : 'n';
      [[maybe_unused]] const auto told = ::write(ready[1], &result, 1);
      char ignored = 0;
      [[maybe_unused]] const auto got = ::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char result = 0;
    locked_ = ::read(ready[0], &result, 1) == 1 && result == 'y';
    ::close(ready[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    if (pid_ > 0) {
      ::close(release_);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// strace arguments that trace only the calls of `call` on the save's name (and on descriptors that
// still reach it) and do `action` at the ones that `action` counts.
inline std::vector<std::string> atSave(const std::string& call, const std::string& action) {
  return {"-P", "civil0.sve", "-e", "trace=" + call, "-e", "inject=" + call + ":" + action};
}

// strace arguments that trace the stat and fstat calls on `name` (and on descriptors that reach
// it) and do `action` at the ones that `action` counts.
inline std::vector<std::string> atStat(const std::string& name, const std::string& action) {
  return {"-P", name, "-e", "trace=" + kStatCall, "-e", "inject=" + kStatCall + ":" + action};
}

// The system call held for a second, once it has returned, while the test acts.
inline constexpr std::string_view kHold = ":delay_exit=1000000:when=";
// The last read of the save before unit 0's writing open: the year, the slot, 4 of the people
// name, 6 of the leader name, unit 0 and the backup of unit 1.
inline constexpr int kLastReadBeforeTheWrites = 14;

inline void swapSave(const TempDir& dir, pid_t /*group*/) {
  std::filesystem::rename(dir / "civil0.sve", dir / "held.sve");
  std::filesystem::rename(dir / "other.sve", dir / "civil0.sve");
}

// Another program's save of the same length, written over the save in place.
inline void rewriteInPlace(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A save with unit 0 rewritten and unit 1 not yet.
inline Bytes unit0Only(const Bytes& save) {
  Bytes half = patched(save, 0);
  std::copy_n(save.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)), 12,
              half.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)));
  return half;
}

inline const std::string kNotPutBack =
    "The save was not put back: run tarnwick again to finish the patch.\r\n";

// --- what happens beside a run: themed tables of one row a case ---

using Files = std::vector<std::pair<std::string, std::optional<Bytes>>>;  // nothing: a link
using During = std::function<void(const TempDir&, pid_t)>;
using Beside = std::function<std::shared_ptr<void>(const TempDir&)>;

inline const std::string kLower = "civil0.sve";
inline const Bytes kSave = TestSave::patchable().bytes();
inline const Bytes kOther = TestSave::patchable(2).bytes();
inline const Bytes kRefused = TestSave::patchable().year(-3979).bytes();
inline const std::string kPatchedRun = kPatchableSummary + "\r\n";
inline const std::string kWordViewRefused =
    failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view");
inline const std::string kAccessAt1000 =
    failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open");
inline const std::string kTooManyAt1000 =
    failureAfterOpening("Too many files", "1000 of ", "trap/repeated-open");

struct Case {
  std::string name{};
  Files before{};
  Options options{};
  During during = nullptr;  // while the run is held (options.waitFor, by default strace's delay)
  Beside beside = nullptr;  // another process, for the whole run
  std::string out{};
  int status = 0;
  int signal = 0;  // the signal that ended the run
  Files after{};
  bool secondRunFinishes = false;
};

inline Options traced(std::vector<std::string> strace, Options options = {}) {
  options.strace = std::move(strace);
  return options;
}
inline Options onto(const std::string& file, int flags, Options options = {}) {
  options.outputOnto = file;
  options.outputFlags = flags;
  return options;
}
inline Options toPipe(Options options) {
  options.outputToPipe = true;
  return options;
}
inline Beside lockedBy(LockHolder::Kind kind) {
  return [kind](const TempDir& dir) {
    auto holder = std::make_shared<LockHolder>(dir / "civil0.sve", kind);
    EXPECT_TRUE(holder->locked());
    return std::shared_ptr<void>(holder);
  };
}
// A system call on the save held for a second once it has returned.
inline std::vector<std::string> holdAt(const std::string& call, int occurrence) {
  return atSave(call, std::string(kHold) + std::to_string(occurrence));
}

// Runs each case in a folder of its own and compares the output, the ending and the folder.
inline void runCases(const std::vector<Case>& cases) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (const auto& [name, bytes] : c.before) {
      if (bytes) {
        dir.write(name, *bytes);
      } else {
        std::filesystem::create_symlink(name, dir / name);
      }
    }
    const std::shared_ptr<void> beside = c.beside ? c.beside(dir) : nullptr;
    Options options = c.options;
    if (c.during) {
      options.waitFor = options.waitFor.empty() ? "(DELAYED)" : options.waitFor;
      options.act = [&](pid_t group) { c.during(dir, group); };
    }
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.signal, c.signal);
    Files after;
    for (const std::string& name : dir.entries()) {
      after.emplace_back(name,
                         std::filesystem::is_symlink(dir / name) ? std::nullopt : dir.read(name));
    }
    Files expected = c.after;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    if (c.secondRunFinishes) {
      const Outcome again = runTool(dir);
      EXPECT_EQ(again.out, kPatchedRun);
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(dir.read(kLower), patched(kSave, 0));
    }
  }
}

inline Bytes textAfter(Bytes bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
// The file's bytes with the text written over their start, as `1<>` writes it.
inline Bytes textOver(Bytes bytes, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Whether a program, given these words and silenced, ends with status 0.
inline bool succeeds(std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv.front(), argv.data());
    ::_exit(127);
  }
  int status = -1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Makes an ext4 image whose inodes are 128 bytes, so that its times count whole seconds (as FAT
// and ext3 keep them), and loop-mounts it over `at`; returns why it cannot, or nothing.
inline std::string mountWholeSecondExt4(const TempDir& image, const TempDir& at) {
  const std::string file = image / "ext4.img";
  if (!succeeds({"mke2fs", "-q", "-F", "-t", "ext4", "-I", "128", file, "4M"})) {
    return "cannot make an ext4 image here (is mke2fs installed?)";
  }
  if (!succeeds({"mount", "-o", "loop", file, at.path().string()})) {
    return "cannot loop-mount an ext4 image here (no loop devices, or no privilege)";
  }
  ::chmod(at.path().c_str(), 0755);
  return "";
}

}  // namespace tarnwick::testing::end_to_end
