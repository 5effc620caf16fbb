#pragma once

// What several Linux end-to-end test files share: a private mount namespace with a small file
// system, strace's holds and faults on the save's calls with the counts they are placed at, and the
// table of runs beside other programs (Case, runCases) with the saves and outputs its rows expect.
// A helper that one file alone uses lives in that file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/tool_run.h"

namespace tarnwick::testing::end_to_end {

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
// The reads of 16 bits that show a name: one a word, up to the word that holds its ending zero.
constexpr int nameReads(std::string_view name) {
  return static_cast<int>(name.size()) / 2 + 1;
}
// The last read of the patchable save before unit 0's writing open: the year, the slot, the people
// name, the leader name, unit 0 and the backup of unit 1.
inline constexpr int kLastReadBeforeTheWrites =
    1 + 1 + nameReads(TestSave::kPeople) + nameReads(TestSave::kLeader) + 1 + 1;

// Another program's save of the same length, written over the save in place.
inline void rewriteInPlace(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// --- what happens beside a run: themed tables of one row a case ---

using Files = std::vector<std::pair<std::string, std::optional<Bytes>>>;  // nothing: a link
using During = std::function<void(const TempDir&, pid_t)>;
using Beside = std::function<std::shared_ptr<void>(const TempDir&)>;

inline const std::string kLower = "civil0.sve";
inline const Bytes kSave = TestSave::patchable().bytes();
inline const std::string kPatchedRun = kPatchableSummary + "\r\n";
inline const std::string kWordViewRefused =
    failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view");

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
// A system call on the save held for a second once it has returned.
inline std::vector<std::string> holdAt(const std::string& call, int occurrence) {
  return atSave(call, std::string(kHold) + std::to_string(occurrence));
}

// Runs each case in a folder of its own and compares the output, the ending and the folder. Where
// strace cannot run, the cases that need it are skipped, and named, after the others have run.
inline void runCases(const std::vector<Case>& cases) {
  const std::string noStrace = whyNoStrace();
  std::string skipped;
  for (const Case& c : cases) {
    if (!c.options.strace.empty() && !noStrace.empty()) {
      skipped += (skipped.empty() ? "" : "; ") + c.name;
      continue;
    }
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
  if (!skipped.empty()) {
    GTEST_SKIP() << noStrace << "; the cases not run: " << skipped;
  }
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

}  // namespace tarnwick::testing::end_to_end
