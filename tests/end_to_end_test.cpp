#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_save.h"

namespace tarnwick::testing {
namespace {

struct Options {
  bool asOrdinaryUser = false;
  std::optional<rlim_t> fileLimit;
  std::optional<rlim_t> fileSizeLimit;
  std::vector<std::string> arguments;
  bool outputToClosedPipe = false;
  std::vector<int> closedDescriptors;  // standard descriptors the tool starts without
  bool withoutDevNull = false;         // an empty /dev, in a mount namespace of the tool's own
  int output = -1;                     // a descriptor to give the tool as its standard output
  std::vector<std::string> runner;     // a program that runs the tool, with its arguments

  static Options ordinaryUser() {
    Options options;
    options.asOrdinaryUser = true;
    return options;
  }
  static Options withFileLimit(rlim_t limit) {
    Options options;
    options.fileLimit = limit;
    return options;
  }
  static Options withFileSizeLimit(rlim_t limit) {
    Options options;
    options.fileSizeLimit = limit;
    return options;
  }
  static Options withArguments(std::vector<std::string> arguments) {
    Options options;
    options.arguments = std::move(arguments);
    return options;
  }
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when the tool did not exit by itself within 10 s
  std::string out;
  std::string err;
  int startError = 0;  // errno of a failed exec
};

constexpr uid_t kNobody = 65534;

// Runs the built tool in `dir` with no terminal anywhere: standard input from /dev/null, output and
// errors to files, and a session of its own, so that no controlling terminal lends it a width.
Outcome runTool(const TempDir& dir, const Options& options = {}) {
  const TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  // The build folder may be closed to other users; a copy in the open capture folder is not.
  std::string binary = TARNWICK_BINARY;
  if (options.asOrdinaryUser) {
    binary = capture / "tarnwick";
    std::filesystem::copy_file(TARNWICK_BINARY, binary);
    ::chmod(binary.c_str(), 0755);
  }
  std::array<int, 2> startPipe{};
  if (::pipe2(startPipe.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (options.outputToClosedPipe) {
      std::array<int, 2> pipe{};
      if (::pipe(pipe.data()) == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], 1);
      }
    }
    if (options.output >= 0) {
      ::dup2(options.output, 1);
    }
    if (options.withoutDevNull &&
        (::unshare(CLONE_NEWNS) != 0 ||
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount("tarnwick-test", "/dev", "tmpfs", 0, "size=4k") != 0)) {
      const int error = errno;
      [[maybe_unused]] const auto ignored = ::write(startPipe[1], &error, sizeof error);
      ::_exit(127);
    }
    for (const int fd : options.closedDescriptors) {
      ::close(fd);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (options.fileLimit) {
      const rlimit limit{*options.fileLimit, *options.fileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.asOrdinaryUser && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        const int error = errno;
        [[maybe_unused]] const auto ignored = ::write(startPipe[1], &error, sizeof error);
        ::_exit(127);
      }
    }
    std::vector<char*> argv;
    for (const std::string& word : options.runner) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(binary.data());
    for (const std::string& argument : options.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (::chdir(dir.path().c_str()) == 0) {
      ::execvp(argv.front(), argv.data());
    }
    const int error = errno;
    [[maybe_unused]] const auto ignored = ::write(startPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(startPipe[1]);
  Outcome outcome;
  if (::read(startPipe[0], &outcome.startError, sizeof outcome.startError) <= 0) {
    outcome.startError = 0;
  }
  ::close(startPipe[0]);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the tool did not end within 10 s";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = capture.text("stdout");
  outcome.err = capture.text("stderr");
  return outcome;
}

TEST(EndToEnd, EndingsAreByteForByte) {
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::string saveName;
    std::string out;
    int status;
    bool patches;
  };
  const std::string lower = "civil0.sve";
  for (const Case& c : {
           Case{"missing", std::nullopt, lower, kNoFileOutput, 0, false},
           Case{"year", TestSave::patchable().year(-3979), lower,
                summaryOf("  3979 BCE", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0,
                false},
           Case{"settler", TestSave::patchable().unit(0, 0, kOtherUnit), lower,
                kPatchableSummary + "\r\nUnit not a settler\r\n", 0, false},
           Case{"patch", TestSave::patchable(), lower, kPatchableSummary + "\r\n", 0, true},
           Case{"slot 14", TestSave::patchable(14), lower, kPatchableSummary + "\r\n", 0, true},
           Case{"short save", TestSave::patchable().resize(300), lower, kPatchableSummary + "\r\n",
                0, true},
           Case{"upper case", TestSave::patchable(), "CIVIL0.SVE", kPatchableSummary + "\r\n", 0,
                true},
           Case{"mixed case", TestSave::patchable(), "Civil0.sVe", kPatchableSummary + "\r\n", 0,
                true},
           Case{"slot 15", TestSave::patchable(15), lower,
                failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255,
                false},
       }) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.save) {
      dir.write(c.saveName, c.save->bytes());
    }
    const Outcome outcome = runTool(dir, Options::withArguments({"ignored", "--help"}));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    if (c.save) {
      const Bytes& before = c.save->bytes();
      EXPECT_EQ(dir.read(c.saveName), c.patches ? patched(before, c.save->bytes()[2]) : before);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{c.saveName});
    } else {
      EXPECT_TRUE(dir.entries().empty());
    }
  }
}

TEST(EndToEnd, ASaveThatIsNotARegularFileIsRefusedWithoutHanging) {
  for (const bool fifo : {true, false}) {
    const TempDir dir;
    ASSERT_EQ(fifo ? ::mkfifo((dir / "civil0.sve").c_str(), 0644)
                   : ::mkdir((dir / "civil0.sve").c_str(), 0755),
              0);
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out,
              failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"));
    EXPECT_EQ(outcome.status, 255);
  }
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

  // True once the writer sleeps, which it does only in its open; until then a reader could come
  // and go unseen.
  bool waitUntilBlocked() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string stat;
      std::getline(std::ifstream("/proc/" + std::to_string(pid_) + "/stat"), stat);
      const auto name = stat.rfind(')');
      if (name != std::string::npos && stat.compare(name, 4, ") S ") == 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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

TEST(EndToEnd, ASaveThatIsAFifoIsNeverOpened) {
  // Opening the FIFO, even only to refuse it, would let a writer waiting on it through.
  const TempDir dir;
  const std::string fifo = dir / "civil0.sve";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  BlockedWriter writer(fifo);
  ASSERT_TRUE(writer.waitUntilBlocked());
  const Outcome outcome = runTool(dir);
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"));
  EXPECT_EQ(outcome.status, 255);
  EXPECT_TRUE(writer.stillBlocked()) << "the tool opened the FIFO";
  EXPECT_TRUE(writer.releases()) << "the writer was not waiting on the FIFO";
}

TEST(EndToEnd, AReadOnlySaveFailsAtTheWordViewOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  ASSERT_EQ(::chmod((dir / "civil0.sve").c_str(), 0444), 0);
  const Outcome outcome = runTool(dir, Options::ordinaryUser());
  if (outcome.startError != 0) {
    GTEST_SKIP() << "cannot run the tool as an ordinary user here: "
                 << std::strerror(outcome.startError);
  }
  EXPECT_EQ(outcome.out, failureAfterOpening("Path/File access error", "No line number in ",
                                             "run/open-word-view"));
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

TEST(EndToEnd, AClosedOutputPipeLosesTheTextButNotThePatch) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  Options options;
  options.outputToClosedPipe = true;
  const Outcome outcome = runTool(dir, options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
}

// Runs a patch, a refused year and a failure with the given standard descriptors closed: only the
// closed ones' text is lost. A save opened onto a closed descriptor 1 would receive the tool's
// text. Returns the error that kept the tool from starting so, 0 when it ran.
int closedDescriptorsLoseOnlyTheirText(const std::vector<int>& closed, bool withoutDevNull) {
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
    const Outcome outcome = runTool(dir, options);
    if (outcome.startError != 0) {
      return outcome.startError;
    }
    EXPECT_EQ(outcome.out, outputClosed ? "" : c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(c.save.bytes(), 0) : c.save.bytes());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"civil0.sve"});
  }
  return 0;
}

const std::vector<std::vector<int>> kClosedDescriptors{{0}, {1}, {2}, {0, 1, 2}};

TEST(EndToEnd, ClosedStandardDescriptorsLoseOnlyTheirText) {
  for (const std::vector<int>& closed : kClosedDescriptors) {
    EXPECT_EQ(closedDescriptorsLoseOnlyTheirText(closed, false), 0) << "the tool did not start";
  }
}

TEST(EndToEnd, ClosedStandardDescriptorsLoseOnlyTheirTextAlsoWithoutDevNull) {
  for (const std::vector<int>& closed : kClosedDescriptors) {
    if (const int error = closedDescriptorsLoseOnlyTheirText(closed, true); error != 0) {
      GTEST_SKIP() << "cannot give the tool a mount namespace of its own here: "
                   << std::strerror(error);
    }
  }
}

TEST(EndToEnd, AFullNonBlockingOutputPipeStillReceivesAllTheText) {
  const TempDir dir;
  const TestSave save = TestSave::patchable();
  dir.write("civil0.sve", save.bytes());
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
  ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(pipe[1], F_SETFL, O_NONBLOCK), 0);
  // Full before the tool starts, so that its first write finds no room.
  std::size_t filled = 0;
  const std::string filler(256, 'f');
  for (ssize_t put = 0; (put = ::write(pipe[1], filler.data(), filler.size())) > 0;) {
    filled += static_cast<std::size_t>(put);
  }
  ASSERT_EQ(errno, EAGAIN);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::array<char, 64> chunk{};
    for (ssize_t got = 0; (got = ::read(pipe[0], chunk.data(), chunk.size())) > 0;) {
      received.append(chunk.data(), static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Options options;
  options.output = pipe[1];
  const Outcome outcome = runTool(dir, options);
  ::close(pipe[1]);
  reader.join();
  ::close(pipe[0]);
  EXPECT_EQ(received, std::string(filled, 'f') + kPatchableSummary + "\r\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(dir.read("civil0.sve"), patched(save.bytes(), 0));
}

TEST(EndToEnd, AWriteThatTakesNothingIsAFailedWriteNotAnEndlessRetry) {
  if (TARNWICK_SANITIZED) {
    GTEST_SKIP() << "the sanitizer runtime probes memory with writes of its own, which would take "
                    "nothing too";
  }
  const TempDir dir;
  const TestSave save = TestSave::patchable();
  dir.write("civil0.sve", save.bytes());
  Options options;
  options.runner = {"strace", "-qq",         "-o", "/dev/null",
                    "-e",     "trace=write", "-e", "inject=write:retval=0"};
  const Outcome outcome = runTool(dir, options);
  if (outcome.startError != 0 || outcome.err.starts_with("strace:")) {
    GTEST_SKIP() << "strace cannot run the tool here: "
                 << (outcome.startError != 0 ? std::strerror(outcome.startError) : outcome.err);
  }
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(dir.read("civil0.sve"), patched(save.bytes(), 0));
}

TEST(EndToEnd, AFileHandleLimitFailsTheOpenThatHasNoHandleLeft) {
  if (TARNWICK_SANITIZED) {
    GTEST_SKIP() << "the sanitizer runtime needs file handles of its own under the limit";
  }
  struct Case {
    rlim_t limit;
    std::string out;
  };
  // Standard input, output and error take three handles; the save's WordView takes the fourth.
  std::vector<Case> cases{
      {4, failureAfterSummary("Too many files", "duplicateSettler/open-reader")},
      {5, failureAfterSummary("Too many files", "duplicateSettler/open-unit-0")},
  };
  // A dynamically linked tool needs a free handle for its loader before it starts.
  if (TARNWICK_STATIC_BINARY) {
    cases.push_back({3, failureAfterOpening("Too many files", "1000 of ", "trap/repeated-open")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    const Outcome outcome = runTool(dir, Options::withFileLimit(c.limit));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read("civil0.sve"), save);
  }
}

TEST(EndToEnd, AFileSizeLimitThatCutsEitherWriteLeavesTheSaveAsItWas) {
  struct Case {
    std::size_t size;
    std::string location;
  };
  for (const Case& c : {
           Case{unitOffset(0, 0) + 5, "duplicateSettler/write-unit-0"},  // unit 0 only partly taken
           Case{unitOffset(0, 0), "duplicateSettler/write-unit-0"},      // unit 0 refused outright
           Case{unitOffset(0, 1), "duplicateSettler/write-unit-1"},      // unit 0 fits, unit 1 not
           Case{unitOffset(0, 1) + 3, "duplicateSettler/write-unit-1"},
       }) {
    SCOPED_TRACE(c.size);
    const TempDir dir;
    const Bytes save = TestSave::patchable().resize(c.size).bytes();
    dir.write("civil0.sve", save);
    const Outcome outcome = runTool(dir, Options::withFileSizeLimit(c.size));
    EXPECT_EQ(outcome.out, failureAfterSummary("Disk full", c.location));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read("civil0.sve"), save);
  }
}

// Writes one line to a file of /proc; returns 0 or the errno of the step that failed.
int writeProcFile(const char* path, const std::string& line) {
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
int isolateMounts() {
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

TEST_F(PrivateFileSystem, AReadOnlyFileSystemIsAWriteProtectedDisk) {
  const Bytes save = TestSave::patchable().resize(400).bytes();
  dir.write("civil0.sve", save);
  ASSERT_EQ(::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const Outcome outcome = runTool(dir);
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view"));
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

TEST_F(PrivateFileSystem, AFullFileSystemLeavesTheSaveAsItWas) {
  const Bytes save = TestSave::patchable().resize(400).bytes();
  dir.write("civil0.sve", save);
  {
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
  }
  const Outcome outcome = runTool(dir);
  EXPECT_EQ(outcome.out, failureAfterSummary("Disk full", "duplicateSettler/write-unit-0"));
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

}  // namespace
}  // namespace tarnwick::testing
