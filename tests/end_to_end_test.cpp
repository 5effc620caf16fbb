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

#include "support/process_state.h"
#include "support/temp_dir.h"
#include "support/test_save.h"
#include "support/tool_run.h"

namespace tarnwick::testing {
namespace {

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
    const Outcome outcome = runTool(dir, Options::withArguments({"ignored", "words"}));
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

// The copyright line of LICENSE, read here on its own, so that --version is held against the
// file rather than against what the build made of it.
std::string licenceCopyrightLine() {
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

TEST(EndToEnd, HelpOrVersionAsTheOnlyArgumentAnswersWithoutTouchingTheSave) {
  struct Case {
    const char* argument;
    std::string begins;
    // The usage ends with the one line true for both the package and the tarball; the version
    // with LICENSE's copyright line and the licence in one line, as the GNU coding standards ask.
    std::string ends;
  };
  for (const Case& c :
       {Case{"--help", "Usage: tarnwick\n",
             "\nMore in the manual: man tarnwick (installed), or man -l tarnwick.1 beside the "
             "program\n"},
        Case{"--version", "tarnwick 1.",
             "\n" + licenceCopyrightLine() +
                 "\nMIT License: free to use, copy, change and share; there is NO WARRANTY.\n"}}) {
    SCOPED_TRACE(c.argument);
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    // Onto a file, and onto a pipe, which is never the save.
    for (const bool pipe : {false, true}) {
      Options options = Options::withArguments({c.argument});
      options.outputToPipe = pipe;
      const Outcome outcome = runTool(dir, options);
      EXPECT_TRUE(outcome.out.starts_with(c.begins)) << pipe << outcome.out;
      EXPECT_TRUE(outcome.out.ends_with(c.ends)) << pipe << outcome.out;
      if (std::string_view(c.argument) == "--version") {
        EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 3) << outcome.out;
      }
      EXPECT_EQ(outcome.out.find("Year"), std::string::npos) << outcome.out;
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(dir.read("civil0.sve"), save);
    }
  }
}

// A flag tried to look before leaping, or the path of a save elsewhere, changes nothing; a plain
// word, as a launcher may pass, still patches; a help spelling anywhere answers.
TEST(EndToEnd, OptionsAndPathsOnTheCommandLineNeverPatch) {
  const std::string refusal = "tarnwick: ";
  const std::string usage = "Usage: tarnwick\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string begins;  // nothing: the patch, as without arguments
    int status;
  };
  for (const Case& c : {
           Case{{"-V"}, refusal + "unknown option \"-V\"", 255},
           Case{{"-v"}, refusal + "unknown option \"-v\"", 255},
           Case{{"--verbose"}, refusal + "unknown option \"--verbose\"", 255},
           Case{{"--dry-run"}, refusal + "unknown option \"--dry-run\"", 255},
           Case{{"x", "--help"}, usage, 0},
           Case{{"saves/civil0.sve"}, refusal + "\"saves/civil0.sve\" is a file or folder", 255},
           Case{{"saves"}, refusal + "\"saves\" is a file or folder", 255},
           Case{{"play", "now"}, "", 0},
           Case{{"civil0.sve/x"}, "", 0},  // names nothing: a file has no entries
       }) {
    SCOPED_TRACE(c.arguments.front());
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    std::filesystem::create_directory(dir / "saves");
    dir.write("saves/civil0.sve", save);
    const Outcome outcome = runTool(dir, Options::withArguments(c.arguments));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, "");
    if (c.begins.empty()) {
      EXPECT_EQ(outcome.out, kPatchableSummary + "\r\n");
      EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
    } else {
      EXPECT_TRUE(outcome.out.starts_with(c.begins)) << outcome.out;
      if (c.status != 0) {  // a refusal is one line
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
      }
      EXPECT_EQ(dir.read("civil0.sve"), save);
    }
    EXPECT_EQ(dir.read("saves/civil0.sve"), save);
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
// closed ones' text is lost, and (where strace can tell) the save never takes one of their
// numbers: on 1 it would receive the tool's text, on 2 any message of the C library. Returns the
// error that kept the tool from starting so, 0 when it ran.
int closedDescriptorsLoseOnlyTheirText(const std::vector<int>& closed, bool withoutDevNull) {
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

const std::vector<std::vector<int>> kClosedDescriptors{{0}, {1}, {2}, {0, 1, 2}};

TEST(EndToEnd, ClosedStandardDescriptorsLoseOnlyTheirText) {
  for (const std::vector<int>& closed : kClosedDescriptors) {
    EXPECT_EQ(closedDescriptorsLoseOnlyTheirText(closed, false), 0) << "the tool did not start";
  }
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << "the save's descriptor numbers were not checked: " << reason;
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

// Closed standard descriptors when neither /dev/null nor the root folder can be opened to hold
// their places: the save may then take one of their numbers, and still no text goes into it. And
// a start whose poll fails, which asks each descriptor on its own instead: the closed ones are
// told all the same, and held by /dev/null, so that the save never takes their numbers.
TEST(EndToEnd, ClosedStandardDescriptorsWithNothingForTheirPlaceOrAFailingPoll) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes save = TestSave::patchable().bytes();
  struct Row {
    std::string name;
    std::vector<std::string> strace;
    bool saveAboveTwo;  // whether every open of the save must be descriptor 3 or above
  };
  for (const Row& row : {
           Row{"nothing opens in their place",
               {"-P", "/dev/null", "-P", "/", "-e", "trace=openat", "-e",
                "inject=openat:error=EMFILE"},
               false},
           Row{"the start's poll failing",
               {"-e", "trace=poll,openat", "-e", "inject=poll:error=ENOMEM:when=1"},
               true},
       }) {
    for (const std::vector<int>& closed : kClosedDescriptors) {
      SCOPED_TRACE(row.name + ", closed from " + std::to_string(closed.front()) + " to " +
                   std::to_string(closed.back()));
      const TempDir dir;
      dir.write("civil0.sve", save);
      Options options;
      options.strace = row.strace;
      options.closedDescriptors = closed;
      const Outcome outcome = runTool(dir, options);
      const bool outputClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
      EXPECT_EQ(outcome.out, outputClosed ? "" : kPatchableSummary + "\r\n");
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
      EXPECT_NE(outcome.trace.find("(INJECTED)"), std::string::npos) << outcome.trace;
      const std::string open = "openat(AT_FDCWD, \"civil0.sve\", ";
      for (std::size_t at = 0;
           row.saveAboveTwo && (at = outcome.trace.find(open, at)) != std::string::npos; ++at) {
        const std::size_t result = outcome.trace.find(") = ", at);
        ASSERT_NE(result, std::string::npos) << outcome.trace;
        EXPECT_GE(std::strtol(outcome.trace.c_str() + result + 4, nullptr, 10), 3) << outcome.trace;
      }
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
  if (TARNWICK_COUNTED) {
    GTEST_SKIP() << "the coverage build's runtime writes its counts at the end with writes of its "
                    "own, which would take nothing too and never end";
  }
  if (!toolRunner().empty()) {
    GTEST_SKIP() << whyNoStrace();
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
  // A dynamically linked tool needs a free handle for its loader before it starts, and an
  // emulated one for the emulator to read the tool's file.
  if (TARNWICK_STATIC_BINARY && toolRunner().empty()) {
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
  if (!toolRunner().empty()) {
    GTEST_SKIP() << "a limit of 3 handles was not tried: the emulator needs one of its own to read "
                    "the tool's file; 4 and 5 were";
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

// The entries of a folder in the order that the file system lists them.
std::vector<std::string> listingOrder(const TempDir& dir) {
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

// Of the entries that spell the save's name in other cases, the lowest in byte order decides,
// wherever the folder lists it: a save of a higher spelling is not patched in its place, and a
// lower entry that cannot be looked up is the run's failure. tmpfs lists the newest entry first,
// so the order of the writes sets the order of the listing, which each row checks.
TEST_F(PrivateFileSystem, TheLowestSpellingDecidesWhereverTheFolderListsIt) {
  // Two whole saves would not fit the small file system: these end after the player's units.
  const Bytes refused = TestSave::patchable().year(-3979).resize(10'000).bytes();
  const Bytes patchable = TestSave::patchable().resize(10'000).bytes();
  {
    SCOPED_TRACE("the lowest listed first");
    dir.write("cIVIL0.SVE", refused);
    dir.write("Civil0.sve", patchable);
    ASSERT_EQ(listingOrder(dir), (std::vector<std::string>{"Civil0.sve", "cIVIL0.SVE"}));
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out, kPatchableSummary + "\r\n");
    EXPECT_EQ(dir.read("Civil0.sve"), patched(patchable, patchable[2]));
    EXPECT_EQ(dir.read("cIVIL0.SVE"), refused);
    std::filesystem::remove(dir / "Civil0.sve");
    std::filesystem::remove(dir / "cIVIL0.SVE");
  }
  {
    SCOPED_TRACE("a lower entry that fails its lookup listed after a good one");
    dir.write("plain", {1});
    std::filesystem::create_symlink("plain/civil0.sve", dir / "Civil0.sve");  // ENOTDIR
    dir.write("cIVIL0.SVE", patchable);
    ASSERT_EQ(listingOrder(dir), (std::vector<std::string>{"cIVIL0.SVE", "Civil0.sve", "plain"}));
    // Into a pipe: when no lookup can tell which file is the save, text for a file is dropped.
    Options options;
    options.outputToPipe = true;
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, failureAfterOpening("Path not found", "1000 of ", "trap/repeated-open"));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read("cIVIL0.SVE"), patchable);
    std::filesystem::remove(dir / "Civil0.sve");
    std::filesystem::remove(dir / "cIVIL0.SVE");
  }
  {
    SCOPED_TRACE("a lower good one listed after an entry that fails its lookup");
    dir.write("Civil0.sve", patchable);
    std::filesystem::create_symlink("plain/civil0.sve", dir / "cIVIL0.SVE");
    ASSERT_EQ(listingOrder(dir), (std::vector<std::string>{"cIVIL0.SVE", "Civil0.sve", "plain"}));
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out, kPatchableSummary + "\r\n");
    EXPECT_EQ(dir.read("Civil0.sve"), patched(patchable, patchable[2]));
    std::filesystem::remove(dir / "Civil0.sve");
    std::filesystem::remove(dir / "cIVIL0.SVE");
  }
  {
    SCOPED_TRACE("a higher good one listed after an entry that fails its lookup");
    dir.write("cIVIL0.SVE", patchable);
    std::filesystem::create_symlink("plain/civil0.sve", dir / "Civil0.sve");
    ASSERT_EQ(listingOrder(dir), (std::vector<std::string>{"Civil0.sve", "cIVIL0.SVE", "plain"}));
    Options options;
    options.outputToPipe = true;
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, failureAfterOpening("Path not found", "1000 of ", "trap/repeated-open"));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read("cIVIL0.SVE"), patchable);
    std::filesystem::remove(dir / "Civil0.sve");
    std::filesystem::remove(dir / "cIVIL0.SVE");
  }
  {
    SCOPED_TRACE("every spelling failing its lookup, the lowest listed last");
    std::filesystem::create_symlink("plain/civil0.sve", dir / "Civil0.sve");
    std::filesystem::create_symlink("plain/civil0.sve", dir / "cIVIL0.SVE");
    ASSERT_EQ(listingOrder(dir), (std::vector<std::string>{"cIVIL0.SVE", "Civil0.sve", "plain"}));
    Options options;
    options.outputToPipe = true;
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, failureAfterOpening("Path not found", "1000 of ", "trap/repeated-open"));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Civil0.sve", "cIVIL0.SVE", "plain"}));
    EXPECT_EQ(dir.read("plain"), Bytes{1});
  }
}

// A folder that its user may search but not list: the save under the capitals' name or the name
// as given is found without the listing, and one under any other case cannot be found, which is
// no "no file" either: the folder could not be read.
TEST(EndToEnd, AFolderThatCanBeSearchedButNotListed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the folder to another owner than the ordinary user";
  }
  struct Row {
    std::string name;  // the save's
    std::string out;
    int status;
    bool patches;
  };
  const Bytes save = TestSave::patchable().bytes();
  for (const Row& row : {
           Row{"Civil0.Sve",
               failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"), 255,
               false},
           Row{"CIVIL0.SVE", kPatchableSummary + "\r\n", 0, true},
       }) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    std::filesystem::create_directory(dir / "searched");
    dir.write("searched/" + row.name, save);
    ASSERT_EQ(::chown((dir / "searched" / row.name).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((dir / "searched").c_str(), 0711), 0);  // --x for the ordinary user
    Options options = Options::ordinaryUser();
    options.inFolder = "searched";
    options.outputToPipe = true;
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.status, row.status);
    EXPECT_EQ(dir.read("searched/" + row.name), row.patches ? patched(save, 0) : save);
  }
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
std::vector<std::string> atSave(const std::string& call, const std::string& action) {
  return {"-P", "civil0.sve", "-e", "trace=" + call, "-e", "inject=" + call + ":" + action};
}

// strace arguments that trace the stat and fstat calls on `name` (and on descriptors that reach
// it) and do `action` at the ones that `action` counts.
std::vector<std::string> atStat(const std::string& name, const std::string& action) {
  return {"-P", name, "-e", "trace=" + kStatCall, "-e", "inject=" + kStatCall + ":" + action};
}

// The system call held for a second, once it has returned, while the test acts.
constexpr std::string_view kHold = ":delay_exit=1000000:when=";
// The last read of the save before unit 0's writing open: the year, the slot, 4 of the people
// name, 6 of the leader name, unit 0 and the backup of unit 1.
constexpr int kLastReadBeforeTheWrites = 14;

void swapSave(const TempDir& dir, pid_t /*group*/) {
  std::filesystem::rename(dir / "civil0.sve", dir / "held.sve");
  std::filesystem::rename(dir / "other.sve", dir / "civil0.sve");
}

// Another program's save of the same length, written over the save in place.
void rewriteInPlace(const std::string& path, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A save with unit 0 rewritten and unit 1 not yet.
Bytes unit0Only(const Bytes& save) {
  Bytes half = patched(save, 0);
  std::copy_n(save.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)), 12,
              half.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)));
  return half;
}

const std::string kNotPutBack =
    "The save was not put back: run tarnwick again to finish the patch.\r\n";

// --- what happens beside a run: themed tables of one row a case ---

using Files = std::vector<std::pair<std::string, std::optional<Bytes>>>;  // nothing: a link
using During = std::function<void(const TempDir&, pid_t)>;
using Beside = std::function<std::shared_ptr<void>(const TempDir&)>;

const std::string kLower = "civil0.sve";
const Bytes kSave = TestSave::patchable().bytes();
const Bytes kOther = TestSave::patchable(2).bytes();
const Bytes kRefused = TestSave::patchable().year(-3979).bytes();
const std::string kPatchedRun = kPatchableSummary + "\r\n";
const std::string kWordViewRefused =
    failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view");
const std::string kAccessAt1000 =
    failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open");
const std::string kTooManyAt1000 =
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

Options traced(std::vector<std::string> strace, Options options = {}) {
  options.strace = std::move(strace);
  return options;
}
Options onto(const std::string& file, int flags, Options options = {}) {
  options.outputOnto = file;
  options.outputFlags = flags;
  return options;
}
Options toPipe(Options options) {
  options.outputToPipe = true;
  return options;
}
Beside lockedBy(LockHolder::Kind kind) {
  return [kind](const TempDir& dir) {
    auto holder = std::make_shared<LockHolder>(dir / "civil0.sve", kind);
    EXPECT_TRUE(holder->locked());
    return std::shared_ptr<void>(holder);
  };
}
// A system call on the save held for a second once it has returned.
std::vector<std::string> holdAt(const std::string& call, int occurrence) {
  return atSave(call, std::string(kHold) + std::to_string(occurrence));
}

// Runs each case in a folder of its own and compares the output, the ending and the folder.
void runCases(const std::vector<Case>& cases) {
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

Bytes textAfter(Bytes bytes, const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}
// The file's bytes with the text written over their start, as `1<>` writes it.
Bytes textOver(Bytes bytes, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

TEST(BesideTheRun, OutputOntoTheSaveIsDiscarded) {
  const int append = O_WRONLY | O_APPEND;
  const std::vector<std::string> everyOpenFails = atSave("openat", "error=EMFILE");
  Options ordinaryUser = onto(kLower, append);
  ordinaryUser.asOrdinaryUser = true;
  runCases({
      {.name = "read and write",
       .before = {{kLower, kSave}},
       .options = onto(kLower, O_RDWR),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "appended",
       .before = {{kLower, kSave}},
       .options = onto(kLower, append),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "onto a refused save",
       .before = {{kLower, kRefused}},
       .options = onto(kLower, O_RDWR),
       .after = {{kLower, kRefused}}},
      {.name = "appended to a refused save",
       .before = {{kLower, kRefused}},
       .options = onto(kLower, append),
       .after = {{kLower, kRefused}}},
      // A standard output whose kind cannot be told at the start is held, and asked again.
      {.name = "read and write, standard output's first fstat failing",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=EIO:when=1"), onto(kLower, O_RDWR)),
       .after = {{kLower, patched(kSave, 0)}}},
      {.name = "appended, standard output's first fstat failing",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=EIO:when=1"), onto(kLower, append)),
       .after = {{kLower, patched(kSave, 0)}}},
      // Standard output's kind cannot be told at the start, nor when the hold asks again: its text
      // may be for the save, so it is discarded.
      {.name = "to another file, standard output's every fstat failing",
       .before = {{kLower, kSave}, {"out.txt", Bytes{}}},
       .options = traced(atStat("out.txt", "error=EIO"), onto("out.txt", append)),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", Bytes{}}}},
      // Another file of the save's length: its slot and year tell it from the save.
      {.name = "read and write onto another file of the save's length",
       .before = {{kLower, kSave}, {"out.txt", kRefused}},
       .options = onto("out.txt", O_RDWR),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textOver(kRefused, kPatchedRun)}}},
      {.name = "appended to another file of the save's length",
       .before = {{kLower, kSave}, {"out.txt", kRefused}},
       .options = onto("out.txt", append),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textAfter(kRefused, kPatchedRun)}}},
      // A copy of the save under another name is another file: its name tells, and the text
      // arrives.
      {.name = "appended to a copy of the save",
       .before = {{kLower, kSave}, {"out.txt", kSave}},
       .options = onto("out.txt", append),
       .after = {{kLower, patched(kSave, 0)}, {"out.txt", textAfter(kSave, kPatchedRun)}}},
      // Any file named like the save is taken for it: the cost of the name rule.
      {.name = "appended to a file of that name that is not the save",
       .before = {{"CIVIL0.SVE", kSave}, {kLower, Bytes{'x'}}},
       .options = onto(kLower, append),
       .after = {{"CIVIL0.SVE", patched(kSave, 0)}, {kLower, Bytes{'x'}}}},
      // No open of the save succeeds: the lookup alone tells that the output is the save.
      {.name = "read and write, every open failing",
       .before = {{kLower, kSave}},
       .options = traced(everyOpenFails, onto(kLower, O_RDWR)),
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended, every open failing",
       .before = {{kLower, kSave}},
       .options = traced(everyOpenFails, onto(kLower, append)),
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended to a save that the user may not read",
       .before = {{kLower, kSave}},
       .options = ordinaryUser,
       .beside =
           [](const TempDir& dir) {
             const std::string path = dir / "civil0.sve";
             static_cast<void>(::chown(path.c_str(), kNobody, kNobody));  // as root; else ours
             ::chmod(path.c_str(), 0200);
             return std::shared_ptr<void>();
           },
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "appended to another file, every open failing",
       .before = {{kLower, kSave}, {"out.txt", Bytes{}}},
       .options = traced(everyOpenFails, onto("out.txt", append)),
       .status = 255,
       .after = {{kLower, kSave}, {"out.txt", textAfter({}, kTooManyAt1000)}}},
      // No lookup told which file the save is, so a file that takes the output may be the save.
      {.name = "to a file, no lookup telling",
       .before = {{kLower, kSave}},
       .options = traced(atSave(kStatCall, "error=ESTALE:when=1+")),
       .status = 255,
       .after = {{kLower, kSave}}},
  });
}

// `tarnwick >>other`, "other" a file of the save's length that differs from it in one byte (the
// slot and the year at bytes 2 and 3, 8 and 9, or a byte beside them): its own name is not the
// save's and it is another file, so it gets the report whatever its bytes. The save is patched
// either way.
TEST(BesideTheRun, AFileOfTheSavesLengthThatDiffersInOneByteGetsTheReport) {
  enum class Report { Written, Lost };
  struct Row {
    std::size_t byte;  // the one byte in which the file differs from the save
    Report report;
  };
  for (const Row& row : {
           Row{1, Report::Written},
           Row{2, Report::Written},
           Row{3, Report::Written},
           Row{4, Report::Written},
           Row{7, Report::Written},
           Row{8, Report::Written},
           Row{9, Report::Written},
           Row{10, Report::Written},
       }) {
    SCOPED_TRACE("differing at byte " + std::to_string(row.byte));
    const TempDir dir;
    Bytes other = kSave;
    other.at(row.byte) ^= 0x5A;
    dir.write(kLower, kSave);
    dir.write("out.txt", other);
    const Outcome outcome = runTool(dir, onto("out.txt", O_WRONLY | O_APPEND));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(dir.read(kLower), patched(kSave, 0));
    EXPECT_EQ(dir.read("out.txt"),
              row.report == Report::Written ? textAfter(other, kPatchedRun) : other);
  }
}

// The save's folder seen through an overlay: the merged folder shows the lower layer's file, or
// the upper one's once it is there, under the overlay's own device and index. Standard output onto
// the save through a layer is then told by its length and its bytes, and its text is discarded;
// the patch goes through the merged folder, as a run there makes it.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughAnOverlayOfItsFolderIsDiscarded) {
  // Small enough for the save and its copy in the upper layer to fit the file system.
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  const int append = O_WRONLY | O_APPEND;
  struct Row {
    const char* name;
    const char* layer;  // where the save is before the run
    std::string output;
    int flags;
    std::string out;
  };
  for (const Row& row : {
           Row{"read and write onto the lower layer's file", "lower", "lower/civil0.sve", O_RDWR,
               ""},
           Row{"appended to the lower layer's file", "lower", "lower/civil0.sve", append, ""},
           Row{"read and write onto the upper layer's file", "upper", "upper/civil0.sve", O_RDWR,
               ""},
           Row{"appended to the upper layer's file", "upper", "upper/civil0.sve", append, ""},
           Row{"to another file", "lower", "out.txt", append, kPatchedRun},
       }) {
    SCOPED_TRACE(row.name);
    for (const char* folder : {"lower", "upper", "work", "merged"}) {
      std::filesystem::create_directory(dir / folder);
    }
    dir.write(std::string(row.layer) + "/civil0.sve", save);
    dir.write("out.txt", {});
    const std::string layers = "lowerdir=" + (dir / "lower").string() +
                               ",upperdir=" + (dir / "upper").string() +
                               ",workdir=" + (dir / "work").string();
    if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0, layers.c_str()) != 0) {
      GTEST_SKIP() << "cannot mount an overlay here: " << std::strerror(errno);
    }
    Options options = onto(row.output, row.flags);
    options.inFolder = "merged";
    const Outcome outcome = runTool(dir, options);
    ::umount2((dir / "merged").c_str(), MNT_DETACH);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("upper/civil0.sve"), patched(save, 0));
    if (std::string(row.layer) == "lower") {
      EXPECT_EQ(dir.read("lower/civil0.sve"), save);
    }
    EXPECT_EQ(dir.read("out.txt"), Bytes(row.out.begin(), row.out.end()));
    std::filesystem::remove_all(dir / "lower");
    std::filesystem::remove_all(dir / "upper");
    std::filesystem::remove_all(dir / "work");
    std::filesystem::remove_all(dir / "merged");
    std::filesystem::remove(dir / "out.txt");
  }
}

// The usage and the version open nothing, but the save's name is looked up all the same when
// standard output is a file, so that neither goes into the save.
TEST(BesideTheRun, HelpVersionAndRefusalsOntoTheSaveAreDiscarded) {
  struct Row {
    const char* argument;
    std::string begins;
    int status;
  };
  for (const Row& row : {Row{"--help", "Usage: tarnwick\n", 0}, Row{"--version", "tarnwick 1.", 0},
                         Row{"-v", "tarnwick: unknown option \"-v\"", 255}}) {
    for (const int flags : {O_RDWR, O_WRONLY | O_APPEND}) {
      SCOPED_TRACE(std::string(row.argument) + (flags == O_RDWR ? " 1<>" : " >>"));
      const TempDir dir;
      dir.write(kLower, kSave);
      dir.write("out.txt", {});
      const Outcome onSave =
          runTool(dir, onto(kLower, flags, Options::withArguments({row.argument})));
      EXPECT_EQ(onSave.status, row.status);
      EXPECT_EQ(dir.read(kLower), kSave);
      const Outcome onOther =
          runTool(dir, onto("out.txt", flags, Options::withArguments({row.argument})));
      EXPECT_EQ(onOther.status, row.status);
      const std::optional<Bytes> text = dir.read("out.txt");
      ASSERT_TRUE(text);
      EXPECT_TRUE(std::string(text->begin(), text->end()).starts_with(row.begins));
    }
  }
}

TEST(BesideTheRun, ALockOrASecondRunKeepsTheToolOff) {
  runCases({
      {.name = "held by flock",
       .before = {{kLower, kSave}},
       .beside = lockedBy(LockHolder::Kind::Flock),
       .out = kWordViewRefused,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "held by a POSIX record lock",
       .before = {{kLower, kSave}},
       .beside = lockedBy(LockHolder::Kind::Record),
       .out = kWordViewRefused,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "a second run while the first holds the save",
       .before = {{kLower, kSave}},
       .options = traced(holdAt("openat", 3)),
       .during =
           [](const TempDir& dir, pid_t) {
             const Outcome second = runTool(dir);
             EXPECT_EQ(second.out, kWordViewRefused);
             EXPECT_EQ(second.status, 255);
             EXPECT_EQ(dir.read(kLower), kSave);
           },
       .out = kPatchedRun,
       .after = {{kLower, patched(kSave, 0)}}},
  });
}

// A file system that gives no locks (flock or the record lock answering ENOLCK, EOPNOTSUPP or
// ENOSYS, or the record lock EINVAL, a kernel without open file description locks) has nothing to
// take: the run patches as it does with them.
TEST(BesideTheRun, AFileSystemWithoutLocksIsPatchedAsWithThem) {
  const auto without = [](const std::vector<std::string>& faults) {
    std::vector<std::string> strace{"-P", "civil0.sve", "-e", "trace=flock," + kFcntlCall};
    for (const std::string& fault : faults) {
      strace.insert(strace.end(), {"-e", "inject=" + fault});
    }
    return traced(strace);
  };
  std::vector<Case> cases;
  for (const std::string& error : std::vector<std::string>{"ENOLCK", "EOPNOTSUPP", "ENOSYS"}) {
    cases.push_back({.name = "flock " + error,
                     .before = {{kLower, kSave}},
                     .options = without({"flock:error=" + error}),
                     .out = kPatchedRun,
                     .after = {{kLower, patched(kSave, 0)}}});
  }
  for (const std::string& error :
       std::vector<std::string>{"ENOLCK", "EOPNOTSUPP", "ENOSYS", "EINVAL"}) {
    cases.push_back({.name = "the record lock " + error,
                     .before = {{kLower, kSave}},
                     .options = without({kFcntlCall + ":error=" + error}),
                     .out = kPatchedRun,
                     .after = {{kLower, patched(kSave, 0)}}});
  }
  cases.push_back({.name = "neither",
                   .before = {{kLower, kSave}},
                   .options = without({"flock:error=ENOSYS", kFcntlCall + ":error=EINVAL"}),
                   .out = kPatchedRun,
                   .after = {{kLower, patched(kSave, 0)}}});
  runCases(cases);
}

TEST(BesideTheRun, ASaveSwappedOrRewrittenDuringTheRunIsLeftAlone) {
  const auto renamedOnto = [](const TempDir& dir, pid_t) {
    std::filesystem::create_hard_link(dir / "civil0.sve", dir / "kept.sve");
    std::filesystem::rename(dir / "other.sve", dir / "civil0.sve");
  };
  const Files swappable{{kLower, kSave}, {"other.sve", kOther}};
  const Files swapped{{kLower, kOther}, {"held.sve", kSave}};
  runCases({
      {.name = "swapped between the WordView and the reading open",
       .before = swappable,
       .options = traced(holdAt("openat", 2)),
       .during = swapSave,
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/open-reader"),
       .status = 255,
       .after = swapped},
      {.name = "swapped just before unit 0's writing open",
       .before = swappable,
       .options = traced(holdAt("pread64", kLastReadBeforeTheWrites)),
       .during = swapSave,
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/open-unit-0"),
       .status = 255,
       .after = swapped},
      {.name = "swapped between the two unit writes",
       .before = swappable,
       .options = traced(holdAt("pwrite64", 1)),
       .during = swapSave,
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/open-unit-1"),
       .status = 255,
       .after = swapped},
      {.name = "renamed onto by another file before unit 0's writing open",
       .before = swappable,
       .options = traced(holdAt("pread64", kLastReadBeforeTheWrites)),
       .during = renamedOnto,
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/open-unit-0"),
       .status = 255,
       .after = {{kLower, kOther}, {"kept.sve", kSave}}},
      {.name = "renamed away between the two unit writes",
       .before = {{kLower, kSave}},
       .options = traced(holdAt("pwrite64", 1)),
       .during = [](const TempDir& dir,
                    pid_t) { std::filesystem::rename(dir / "civil0.sve", dir / "moved.sve"); },
       .out = failureAfterSummary("File not found", "duplicateSettler/open-unit-1"),
       .status = 255,
       .after = {{"moved.sve", kSave}}},
      {.name = "truncated in place after the summary",
       .before = {{kLower, kSave}},
       .options = traced(holdAt("openat", 3)),
       .during = [](const TempDir& dir,
                    pid_t) { std::filesystem::resize_file(dir / "civil0.sve", 0); },
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"),
       .status = 255,
       .after = {{kLower, Bytes{}}}},
      {.name = "rewritten in place while the first writer opens",
       .before = {{kLower, kSave}},
       .options = traced(holdAt("openat", 4)),
       .during = [](const TempDir& dir, pid_t) { rewriteInPlace(dir / kLower, kOther); },
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"),
       .status = 255,
       .after = {{kLower, kOther}}},
      // No byte and no modification time changes: only the status-change time tells of it. A
      // moment's wait first, so that the coarse clock that stamps it has moved on since the save
      // was written.
      {.name = "its mode changed while the first writer opens",
       .before = {{kLower, kSave}},
       .options = traced(holdAt("openat", 4)),
       .during =
           [](const TempDir& dir, pid_t) {
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             EXPECT_EQ(::chmod((dir / kLower).c_str(), 0600), 0);
           },
       .out = failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"),
       .status = 255,
       .after = {{kLower, kSave}}},
  });
}

// When putting the save back fails too, the report says so, and a second run finishes the patch.
TEST(BesideTheRun, ARollbackThatFailsTooIsSaidAndASecondRunFinishes) {
  runCases({
      {.name = "EIO",
       .before = {{kLower, kSave}},
       .options = traced(atSave("pwrite64", "error=EIO:when=2+")),
       .out =
           failureAfterSummary("Device I/O error", "duplicateSettler/write-unit-1") + kNotPutBack,
       .status = 255,
       .after = {{kLower, unit0Only(kSave)}},
       .secondRunFinishes = true},
      {.name = "ENOSPC",
       .before = {{kLower, kSave}},
       .options = traced(atSave("pwrite64", "error=ENOSPC:when=2+")),
       .out = failureAfterSummary("Disk full", "duplicateSettler/write-unit-1") + kNotPutBack,
       .status = 255,
       .after = {{kLower, unit0Only(kSave)}},
       .secondRunFinishes = true},
      // The rollback's length change fails: unit 0 is not put back.
      {.name = "its truncation failing after unit 0 was written",
       .before = {{kLower, kSave}},
       .options = traced({"-P", kLower, "-e", "trace=pwrite64,ftruncate", "-e",
                          "inject=pwrite64:error=EIO:when=2", "-e", "inject=ftruncate:error=EIO"}),
       .out =
           failureAfterSummary("Device I/O error", "duplicateSettler/write-unit-1") + kNotPutBack,
       .status = 255,
       .after = {{kLower, unit0Only(kSave)}},
       .secondRunFinishes = true},
      // Nothing was written yet, so the save reads back as it was all the same.
      {.name = "its truncation failing after no write took",
       .before = {{kLower, kSave}},
       .options = traced({"-P", kLower, "-e", "trace=pwrite64,ftruncate", "-e",
                          "inject=pwrite64:error=EIO:when=1", "-e", "inject=ftruncate:error=EIO"}),
       .out = failureAfterSummary("Device I/O error", "duplicateSettler/write-unit-0"),
       .status = 255,
       .after = {{kLower, kSave}},
       .secondRunFinishes = true},
  });
}

// An existence test that fails for another reason than a missing save is tried once more; a
// lookup that meets a link loop takes it for no entry.
TEST(BesideTheRun, TheExistenceTestsOtherErrorsAndLinkLoops) {
  const auto once = [](const std::string& call, const std::string& error) {
    return traced(atSave(call, "error=" + error + ":when=1"));
  };
  const auto again = [](const std::string& call, const std::string& error) {
    return toPipe(traced(atSave(call, "error=" + error + ":when=1+")));
  };
  const std::vector<std::string> folderRead{"-e", "trace=getdents64", "-e",
                                            "inject=getdents64:error=EIO:when="};
  const auto folderReadFails = [&](const std::string& when) {
    std::vector<std::string> strace = folderRead;
    strace.back() += when;
    return traced(strace);
  };
  const Files patchedSave{{kLower, patched(kSave, 0)}};
  runCases({
      {.name = "stat ESTALE once",
       .before = {{kLower, kSave}},
       .options = once(kStatCall, "ESTALE"),
       .out = kPatchedRun,
       .after = patchedSave},
      {.name = "stat ESTALE again",
       .before = {{kLower, kSave}},
       .options = again(kStatCall, "ESTALE"),
       .out = kAccessAt1000,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "open ENOMEM once",
       .before = {{kLower, kSave}},
       .options = once("openat", "ENOMEM"),
       .out = kPatchedRun,
       .after = patchedSave},
      {.name = "open ENOMEM again",
       .before = {{kLower, kSave}},
       .options = traced(atSave("openat", "error=ENOMEM:when=1+")),
       .out = kAccessAt1000,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "stat EOVERFLOW once",
       .before = {{kLower, kSave}},
       .options = once(kStatCall, "EOVERFLOW"),
       .out = kPatchedRun,
       .after = patchedSave},
      {.name = "stat EOVERFLOW again",
       .before = {{kLower, kSave}},
       .options = again(kStatCall, "EOVERFLOW"),
       .out = kAccessAt1000,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "folder read fails once",
       .before = {{"Civil0.Sve", kSave}},
       .options = folderReadFails("1"),
       .out = kPatchedRun,
       .after = {{"Civil0.Sve", patched(kSave, 0)}}},
      {.name = "folder read fails again",
       .before = {{"Civil0.Sve", kSave}},
       .options = toPipe(folderReadFails("1+")),
       .out = failureAfterOpening("Device I/O error", "1000 of ", "trap/repeated-open"),
       .status = 255,
       .after = {{"Civil0.Sve", kSave}}},
      // The capitals' spelling decides when it cannot be examined: a good save in another case
      // is not taken in its place.
      {.name = "CIVIL0.SVE whose stat fails with ENOTDIR",
       .before = {{"plain", Bytes{1}}, {kLower, kSave}},
       .options = toPipe({}),
       .beside =
           [](const TempDir& dir) {
             std::filesystem::create_symlink("plain/civil0.sve", dir / "CIVIL0.SVE");
             return std::shared_ptr<void>();
           },
       .out = failureAfterOpening("Path not found", "1000 of ", "trap/repeated-open"),
       .status = 255,
       .after = {{"plain", Bytes{1}}, {"CIVIL0.SVE", std::nullopt}, {kLower, kSave}}},
      {.name = "CIVIL0.SVE whose stat fails with EACCES",
       .before = {{kLower, kSave}},
       .options = toPipe(traced(atStat("CIVIL0.SVE", "error=EACCES"))),
       .out = kAccessAt1000,
       .status = 255,
       .after = {{kLower, kSave}}},
      {.name = "a link loop under the save's name",
       .before = {{kLower, std::nullopt}},
       .out = kNoFileOutput,
       .after = {{kLower, std::nullopt}}},
      {.name = "a link loop beside a good save",
       .before = {{"CIVIL0.SVE", std::nullopt}, {kLower, kSave}},
       .out = kPatchedRun,
       .after = {{"CIVIL0.SVE", std::nullopt}, {kLower, patched(kSave, 0)}}},
  });
}

// What an open reaches is asked of the open itself: an entry swapped for a FIFO or a folder between
// the stat and the open is refused as such, without blocking, and an fstat that fails on the open
// descriptor fails the open. The FIFO stays unread, so these rows check the folder themselves.
TEST(BesideTheRun, AnOpenReachesWhatItsOwnFstatSaysNotWhatTheStatSaw) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  struct Row {
    std::string name;
    std::vector<std::string> strace;
    std::function<void(const TempDir&)> during;  // while the first stat of the save is held
    std::string out;
    bool swapped;  // the save is then in held.sve
  };
  const auto swapFor = [](bool fifo) {
    return [fifo](const TempDir& dir) {
      std::filesystem::rename(dir / kLower, dir / "held.sve");
      EXPECT_EQ(
          fifo ? ::mkfifo((dir / kLower).c_str(), 0644) : ::mkdir((dir / kLower).c_str(), 0755), 0);
    };
  };
  for (const Row& row : {
           Row{"a FIFO in the save's place", atStat(kLower, std::string(kHold) + "1"),
               swapFor(true), kAccessAt1000, true},
           Row{"a folder in the save's place", atStat(kLower, std::string(kHold) + "1"),
               swapFor(false), kAccessAt1000, true},
           // The stat of the name, the existence test's fstat, then the WordView's.
           Row{"the WordView's fstat failing", atStat(kLower, "error=EIO:when=3"), nullptr,
               failureAfterOpening("Device I/O error", "No line number in ", "run/open-word-view"),
               false},
       }) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    dir.write(kLower, kSave);
    Options options = traced(row.strace);
    if (row.during) {
      options.waitFor = "(DELAYED)";
      options.act = [&](pid_t) { row.during(dir); };
    }
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, row.out);
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read(row.swapped ? "held.sve" : kLower), kSave);
  }
}

// Every signal that can be blocked waits until both records are written, then acts.
TEST(BesideTheRun, SignalsBetweenTheUnitWritesWaitForTheSecond) {
  std::vector<Case> cases;
  // 32 and 33 are the two that the C library keeps for itself; 37 is an ordinary real-time one.
  // The C library names none of the three, so they go to strace as numbers. strace passes on how
  // the tool ended by ending the same way, which it cannot do by 32 or 33 on that C library: it
  // exits with 128 and the signal's number instead.
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, 32, 33, 37}) {
    const char* name = sigabbrev_np(signal);
    const bool keptByTheCLibrary = signal == 32 || signal == 33;
    cases.push_back(
        {.name = "signal " + std::to_string(signal),
         .before = {{kLower, kSave}},
         .options = traced(atSave(
             "openat", "signal=" + (name != nullptr ? std::string(name) : std::to_string(signal)) +
                           ":when=5")),
         .out = kPatchedRun,
         .status = keptByTheCLibrary ? 128 + signal : -1,
         .signal = keptByTheCLibrary ? 0 : signal,
         .after = {{kLower, patched(kSave, 0)}}});
  }
  // A stop waits for the second write too; the tool is stopped with the save patched, and ends
  // as usual once continued.
  Options stop = traced(atSave("openat", "signal=TSTP:when=5"));
  stop.groupOnly = true;
  stop.waitFor = "stopped by SIGTSTP";
  cases.push_back({.name = "SIGTSTP",
                   .before = {{kLower, kSave}},
                   .options = stop,
                   .during =
                       [](const TempDir& dir, pid_t group) {
                         EXPECT_EQ(dir.read(kLower), patched(kSave, 0));
                         ::kill(-group, SIGCONT);
                       },
                   .out = kPatchedRun,
                   .after = {{kLower, patched(kSave, 0)}}});
  runCases(cases);
}

// A mixed-case name is found by reading the folder, once a run: also when the open that followed
// failed, the trap's repeated open takes the entry that the first lookup found.
TEST(EndToEnd, TheFolderIsReadOnceAlsoWhenTheFirstOpenFails) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("Civil0.Sve", save);
  Options options;
  // The folder's own open is the first on these paths, the save's the second.
  options.strace = {"-P", ".",
                    "-P", "Civil0.Sve",
                    "-e", "trace=openat,getdents64",
                    "-e", "inject=openat:error=EMFILE:when=2"};
  const Outcome outcome = runTool(dir, options);
  EXPECT_EQ(outcome.out, kPatchableSummary + "\r\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(dir.read("Civil0.Sve"), patched(save, 0));
  // Each read of the folder ends with a getdents64 that finds no more entries.
  std::size_t reads = 0;
  for (std::size_t at = 0; (at = outcome.trace.find("getdents64(", at)) != std::string::npos;
       ++at) {
    const std::size_t lineEnd = outcome.trace.find('\n', at);
    reads += outcome.trace.substr(at, lineEnd - at).ends_with("= 0") ? 1U : 0U;
  }
  EXPECT_EQ(reads, 1U) << outcome.trace;
  EXPECT_NE(outcome.trace.find("EMFILE (Too many open files) (INJECTED)"), std::string::npos)
      << outcome.trace;
}

// Whether a program, given these words and silenced, ends with status 0.
bool succeeds(std::vector<std::string> words) {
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

// On a file system whose times count whole seconds (ext4 with 128-byte inodes), a same-size
// rewrite within the second of the save's own last change leaves its size and times as they were:
// only its bytes tell. The rewrite is tried again until it lands in that same second.
// The first writer's check re-reads every byte that the run acted on and then looks at the file's
// state, so a rewrite that lands during the re-reads moves the times it compares (tmpfs keeps
// them to the nanosecond): held after the last re-read, or at the look itself, a rewrite of the
// year is seen, and nothing is written into the other program's save.
TEST_F(PrivateFileSystem, ARewriteDuringTheChecksReReadsIsSeen) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes save = TestSave::patchable().bytes();
  const Bytes rewritten = TestSave::patchable().year(1000).bytes();
  // The check's own reads come after the run's 16 and the first writer's open: the units last,
  // the one read of 24 bytes. Its look at the file is the save's sixth fstat: after those of the
  // lookup, the existence test, the WordView, the reader and the writer's open.
  constexpr int kLastReRead = kLastReadBeforeTheWrites + 5;
  const std::string kUnitsReRead = ", 24, 9920) = 24\n";
  struct Row {
    const char* name;
    std::vector<std::string> strace;
    std::string waitFor;
  };
  for (const Row& row : {
           Row{"held after its last re-read", holdAt("pread64", kLastReRead), "(DELAYED)"},
           Row{"held at the look at the file after it",
               {"-P", "civil0.sve", "-e", "trace=pread64," + kStatCall, "-e",
                "inject=" + kStatCall + ":delay_enter=1000000:when=6"},
               kUnitsReRead},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("civil0.sve", save);
    Options options;
    options.strace = row.strace;
    options.waitFor = row.waitFor;
    options.act = [&](pid_t) { rewriteInPlace(dir / "civil0.sve", rewritten); };
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out,
              failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"));
    EXPECT_EQ(outcome.status, 255);
    EXPECT_EQ(dir.read("civil0.sve"), rewritten);
  }
}

// The save's folder through a FUSE bind view of it (bindfs): the same file under the view's own
// device and index, told by its length and its bytes.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughABindViewOfItsFolderIsDiscarded) {
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "view");
  if (!succeeds({"bindfs", (dir / "real").string(), (dir / "view").string()})) {
    GTEST_SKIP() << "cannot mount a bind view with bindfs here (no bindfs, or no FUSE device)";
  }
  struct Row {
    const char* name;
    std::string output;
    int flags;
    std::string out;
  };
  for (const Row& row : {
           Row{"read and write through the view", "view/civil0.sve", O_RDWR, ""},
           Row{"appended through the view", "view/civil0.sve", O_WRONLY | O_APPEND, ""},
           Row{"to another file", "real/out.txt", O_WRONLY | O_APPEND, kPatchedRun},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("real/civil0.sve", save);
    dir.write("real/out.txt", {});
    Options options = onto(row.output, row.flags);
    options.inFolder = "real";
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("real/civil0.sve"), patched(save, 0));
    EXPECT_EQ(dir.read("real/out.txt"), Bytes(row.out.begin(), row.out.end()));
  }
  ::umount2((dir / "view").c_str(), MNT_DETACH);
}

// Standard output into the save through a bindfs view of its folder, the save's length changed
// through the real folder just before the run (a patch that lengthened a short save), or while
// the run is held after standard output was described (another instance's patch): the view shows
// the short length, and with kernel_cache may keep stale bytes, but never another name. A file
// named like the save gets no text; a file of another name gets it whole.
//
// The view keeps the short length only while its kernel cache has not been refreshed: each row
// mounts a view of its own with attribute and entry timeouts of 30 s (the entry's default of 1 s
// would refetch the length at the lookup after a held second), looks the save up through it with
// a stat (a read to the end would refresh the length), then lengthens it. Each row measures the
// stale length it meant to cause; a row that did not see it was only a guard.
TEST_F(PrivateFileSystem, OutputOntoTheSaveThroughAViewWhoseLengthIsStaleIsDiscarded) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  Bytes longer = save;
  longer.resize(save.size() + 156, 0);
  const int append = O_WRONLY | O_APPEND;
  struct Row {
    const char* name;
    std::string output;  // in the test's folder
    int flags;
    std::string inFolder;
    std::vector<std::string> arguments{};
    bool heldAtTheSavesOpen = false;  // lengthened while the run is held, else just before it
    bool arrives = false;             // the text goes into real/out.txt
  };
  const std::vector<Row> rows{
      {"read and write through the view, run in the real folder", "view/civil0.sve", O_RDWR,
       "real"},
      {"appended through the view, run in the real folder", "view/civil0.sve", append, "real"},
      {"read and write onto the real folder, run in the view", "real/civil0.sve", O_RDWR, "view"},
      {"appended onto the real folder, run in the view", "real/civil0.sve", append, "view"},
      {"--help read and write through the view", "view/civil0.sve", O_RDWR, "real", {"--help"}},
      {"--help appended through the view", "view/civil0.sve", append, "real", {"--help"}},
      {"held after standard output was described", "view/civil0.sve", append, "real", {}, true},
      {"to another file by >>", "real/out.txt", append, "real", {}, false, true},
      {"to another file by >", "real/out.txt", O_WRONLY | O_TRUNC, "real", {}, false, true},
      {"--help to another file", "real/out.txt", append, "real", {"--help"}, false, true},
  };
  const std::string view = dir / "view/civil0.sve";
  const auto viewLength = [&] {
    struct stat status {};
    return ::stat(view.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
  };
  std::vector<std::string> unseen;  // rows whose view showed the new length: guards only
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directories(dir / "view");
  for (const std::string cache :
       {"attr_timeout=30,entry_timeout=30", "kernel_cache,attr_timeout=30,entry_timeout=30"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(cache + ": " + row.name);
      dir.write("real/civil0.sve", save);
      dir.write("real/out.txt", {});
      if (!succeeds({"bindfs", "-o", cache, (dir / "real").string(), (dir / "view").string()})) {
        GTEST_SKIP() << "cannot mount a bind view with bindfs -o " << cache
                     << " here (no bindfs, or no FUSE device)";
      }
      ASSERT_EQ(viewLength(), static_cast<std::int64_t>(save.size()));
      Options options = onto(row.output, row.flags);
      options.inFolder = row.inFolder;
      options.arguments = row.arguments;
      // In one append, as a patch lengthens a short save: whenever it lands, the run never meets a
      // file that is cut short or half written. Then the length that the view shows.
      bool stale = false;
      const auto lengthen = [&] {
        const int fd = ::open((dir / "real/civil0.sve").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const Bytes tail(longer.size() - save.size(), 0);
        EXPECT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
        ::close(fd);
        stale = viewLength() == static_cast<std::int64_t>(save.size());
      };
      if (row.heldAtTheSavesOpen) {
        // Held once the lookup of the save's name has returned, before its open: strace marks a
        // held call when it returns, so the test acts while the run waits.
        options.strace = atSave(kStatCall, "delay_exit=1000000:when=1");
        options.waitFor = "(DELAYED)";
        options.act = [&](pid_t) { lengthen(); };
      } else {
        lengthen();
      }
      const Outcome outcome = runTool(dir, options);
      ::umount2((dir / "view").c_str(), MNT_DETACH);
      if (!stale) {
        unseen.push_back(cache + ": " + row.name);
      }
      const bool help = !row.arguments.empty();
      // A run that meets the view's stale state may refuse the save (its report then goes where
      // its text goes); either way the save holds no text.
      const Bytes now = dir.read("real/civil0.sve").value_or(Bytes{});
      if (help || outcome.status == 255) {
        EXPECT_EQ(now, longer);
        EXPECT_TRUE(help ? outcome.status == 0 : !row.arrives);
      } else {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(now, patched(longer, 0));
      }
      const Bytes out = dir.read("real/out.txt").value_or(Bytes{});
      const std::string text(out.begin(), out.end());
      if (row.arrives && help) {
        EXPECT_TRUE(text.starts_with("Usage: tarnwick\n") && text.ends_with("beside the program\n"))
            << text;
      } else if (row.arrives) {
        EXPECT_EQ(text, kPatchedRun);
      } else {
        EXPECT_EQ(out, Bytes{});
      }
    }
  }
  if (!unseen.empty()) {
    std::string rowsUnseen;
    for (const std::string& name : unseen) {
      rowsUnseen += "\n  " + name;
    }
    GTEST_SKIP() << "bindfs showed the new length through the view in these rows, which then "
                    "only guarded the rule and did not reproduce a stale length:"
                 << rowsUnseen;
  }
}

// Instances started together on one short save, each with standard output appended onto it,
// through a bindfs view of its folder (which passes no lock on, so that instances in the view and
// in the real folder may patch at once) and through the real folder: one instance's patch
// lengthens the save while another starts. None of them writes text into the save, and a control
// instance among them, writing into a file of another name, gets its text whole.
TEST_F(PrivateFileSystem, InstancesAtOnceOntoAShortSaveLeaveNoTextInIt) {
  const Bytes save = TestSave::patchable().resize(300).bytes();
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "view");
  const bool viewed = succeeds({"bindfs", (dir / "real").string(), (dir / "view").string()});
  // Where each instance runs, and where its standard output goes; without a view, the real
  // folder stands for it.
  const std::string view = viewed ? "view" : "real";
  const std::vector<std::pair<std::string, std::string>> ways{
      {"real", view + "/civil0.sve"},
      {view, "real/civil0.sve"},
      {"real", "real/civil0.sve"},
      {view, view + "/civil0.sve"},
  };
  const std::string refused = kWordViewRefused;
  const std::string changed =
      failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged");
  for (const int count : {2, 3, 5, 8}) {
    SCOPED_TRACE(std::to_string(count) + " instances and the control");
    dir.write("real/civil0.sve", save);
    dir.write("real/out.txt", {});
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count) + 1);
    std::atomic<bool> go = false;
    std::vector<std::thread> instances;
    for (int i = 0; i <= count; ++i) {
      // The last is the control, in the view, its output into real/out.txt.
      Options options = i == count ? onto("real/out.txt", O_WRONLY | O_APPEND)
                                   : onto(ways[static_cast<std::size_t>(i) % ways.size()].second,
                                          O_WRONLY | O_APPEND);
      options.inFolder = i == count ? view : ways[static_cast<std::size_t>(i) % ways.size()].first;
      instances.emplace_back([&, i, options] {
        while (!go) {
          std::this_thread::yield();
        }
        outcomes[static_cast<std::size_t>(i)] = runTool(dir, options);
      });
    }
    go = true;
    for (std::thread& instance : instances) {
      instance.join();
    }
    EXPECT_EQ(dir.read("real/civil0.sve"), patched(save, 0));
    for (int i = 0; i <= count; ++i) {
      const Outcome& outcome = outcomes[static_cast<std::size_t>(i)];
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 255) << i << ": " << outcome.status;
      EXPECT_EQ(outcome.err, "") << i;
    }
    // The control's text, whole for the way it ended: the patch, a second run's summary of the
    // patched save (the same), or a refusal because another instance held or changed the save.
    const Outcome& control = outcomes.back();
    const Bytes out = dir.read("real/out.txt").value_or(Bytes{});
    const std::string text(out.begin(), out.end());
    if (control.status == 0) {
      EXPECT_EQ(text, kPatchedRun);
    } else {
      EXPECT_TRUE(text == refused || text == changed) << text;
    }
  }
  if (viewed) {
    ::umount2((dir / "view").c_str(), MNT_DETACH);
  } else {
    GTEST_SKIP() << "cannot mount a bind view with bindfs here (no bindfs, or no FUSE device): the "
                    "instances ran in the real folder only";
  }
}

// A /proc that is no procfs (a tmpfs whose self/fd/1 leads to a decoy) cannot give standard
// output a name: the link is not believed, as a stat of it reaches another file, and the fallback
// decides. Onto the save the text is discarded; onto another file it arrives.
TEST_F(PrivateFileSystem, ADecoyProcIsNotBelieved) {
  const Bytes save = TestSave::patchable().resize(10'000).bytes();
  struct Row {
    const char* name;
    std::string output;
    int flags;
    std::string decoy;  // where self/fd/1 leads
    bool arrives;
  };
  for (const Row& row : {
           Row{"appended to the save, the link to a file of another name", "civil0.sve",
               O_WRONLY | O_APPEND, "out.txt", false},
           Row{"onto the save, the link to a file of another name", "civil0.sve", O_RDWR, "out.txt",
               false},
           Row{"to another file, the link to the save", "other.txt", O_WRONLY | O_APPEND,
               "civil0.sve", true},
       }) {
    SCOPED_TRACE(row.name);
    dir.write("civil0.sve", save);
    dir.write("out.txt", {});
    dir.write("other.txt", {});
    if (::mount("tarnwick-proc", "/proc", "tmpfs", 0, "size=16k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs over /proc here: " << std::strerror(errno);
    }
    std::error_code error;
    std::filesystem::create_directories("/proc/self/fd", error);
    std::filesystem::create_symlink(dir / row.decoy, "/proc/self/fd/1", error);
    Options options = onto(row.output, row.flags);
    const Outcome outcome = runTool(dir, options);
    ::umount2("/proc", MNT_DETACH);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
    EXPECT_EQ(dir.read("out.txt"), Bytes{});
    const Bytes other = dir.read("other.txt").value_or(Bytes{});
    EXPECT_EQ(std::string(other.begin(), other.end()), row.arrives ? kPatchedRun : "");
  }
}

TEST_F(PrivateFileSystem, ARewriteWithinTheSameSecondIsStillSeen) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir image;
  const std::string file = image / "ext4.img";
  if (!succeeds({"mkfs.ext4", "-q", "-F", "-I", "128", file, "4M"})) {
    GTEST_SKIP() << "cannot make an ext4 image here (is mkfs.ext4 installed?)";
  }
  if (!succeeds({"mount", "-o", "loop", file, dir.path().string()})) {
    GTEST_SKIP() << "cannot loop-mount an ext4 image here (no loop devices, or no privilege)";
  }
  ::chmod(dir.path().c_str(), 0755);
  const Bytes save = TestSave::patchable().bytes();
  const Bytes other = TestSave::patchable(2).bytes();
  const std::string path = dir / "civil0.sve";
  bool landed = false;
  for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
    // Early in a second, so that the held run and the rewrite can finish within it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                std::chrono::milliseconds(5));
    dir.write("civil0.sve", save);
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    Options options;
    options.strace = atSave("openat", std::string(kHold) + "4");
    options.waitFor = "(DELAYED)";
    options.act = [&](pid_t) {
      rewriteInPlace(path, other);
      struct stat rewritten {};
      landed = ::stat(path.c_str(), &rewritten) == 0 &&
               rewritten.st_mtim.tv_sec == written.st_mtim.tv_sec &&
               rewritten.st_ctim.tv_sec == written.st_ctim.tv_sec &&
               rewritten.st_mtim.tv_nsec == 0 && rewritten.st_ctim.tv_nsec == 0;
    };
    const Outcome outcome = runTool(dir, options);
    if (landed) {
      EXPECT_EQ(outcome.out,
                failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"));
      EXPECT_EQ(outcome.status, 255);
      EXPECT_EQ(dir.read("civil0.sve"), other);
    }
  }
  ::umount2(dir.path().c_str(), MNT_DETACH);
  if (!landed) {
    GTEST_SKIP() << "no rewrite landed within the second of the save's write in 10 tries";
  }
}

// Makes an ext4 image whose inodes are 128 bytes, so that its times count whole seconds (as FAT
// and ext3 keep them), and loop-mounts it over `at`; returns why it cannot, or nothing.
std::string mountWholeSecondExt4(const TempDir& image, const TempDir& at) {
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

// On a file system that keeps whole seconds, another program's rewrite in place within the second
// of the save's own last change moves neither its length nor its times: only the bytes that the
// check re-reads after it can tell. The check re-reads the names, then the slot, the year and
// both units, then looks at the state. Each row holds the run just before one of those calls,
// and rewrites the save there in the same second: a rewrite of bytes still to be re-read is seen
// and the other program's save kept as it wrote it; one of bytes already re-read is the window
// that the rules name, and the tool writes its two units into the other program's save. Each run
// starts early in a fresh second, and a row whose rewrite did not land in the save's second is
// tried again.
TEST_F(PrivateFileSystem, ARewriteInTheSameWholeSecondIsSeenUntilItsBytesAreReRead) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir image;
  if (const std::string reason = mountWholeSecondExt4(image, dir); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes year = TestSave::patchable().year(1000).bytes();
  const Bytes slot = TestSave::patchable().slot(1).bytes();
  const Unit otherUnit1{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 8};
  const Bytes yearAndUnit1 = TestSave::patchable().year(1000).unit(0, 1, otherUnit1).bytes();
  const Bytes leader = TestSave::patchable().leader(0, "Ida Marsh").bytes();
  // Held for 0.3 s once the call before has returned: the writer's open's fstat (the save's
  // fifth), then the check's reads after the run's 14 (the people name, the leader name, the
  // slot, the year and the units).
  // Each hold with the end of the line that strace writes for the held call.
  struct Hold {
    std::vector<std::string> strace;
    std::string heldCall;
  };
  const auto before = [](const std::string& call, int occurrence, std::string heldCall) {
    return Hold{atSave(call, "delay_exit=300000:when=" + std::to_string(occurrence)),
                std::move(heldCall)};
  };
  const Hold people = before(kStatCall, 5, kStatCall + "(");
  const Hold leaderRead = before("pread64", kLastReadBeforeTheWrites + 1, ", 8, 128)");
  const Hold slotRead = before("pread64", kLastReadBeforeTheWrites + 2, ", 12, 16)");
  const Hold yearRead = before("pread64", kLastReadBeforeTheWrites + 3, ", 2, 2)");
  const Hold unitsRead = before("pread64", kLastReadBeforeTheWrites + 4, ", 2, 8)");
  const Hold stateLook = before("pread64", kLastReadBeforeTheWrites + 5, ", 24, 9920)");
  enum class Seen { Refused, Window };
  struct Row {
    const char* name;
    const Bytes& rewrite;
    const Hold& hold;
    Seen seen;
  };
  const std::vector<Row> rows{
      {"the year, before the people re-read", year, people, Seen::Refused},
      {"the year, before the leader re-read", year, leaderRead, Seen::Refused},
      {"the year, before the slot re-read", year, slotRead, Seen::Refused},
      {"the year, before its own re-read", year, yearRead, Seen::Refused},
      {"the year, before the units' re-read", year, unitsRead, Seen::Window},
      {"the year, before the look at the state", year, stateLook, Seen::Window},
      {"the year and unit 1, before the people re-read", yearAndUnit1, people, Seen::Refused},
      {"the year and unit 1, before the leader re-read", yearAndUnit1, leaderRead, Seen::Refused},
      {"the year and unit 1, before the units' re-read", yearAndUnit1, unitsRead, Seen::Refused},
      {"the year and unit 1, before the look at the state", yearAndUnit1, stateLook, Seen::Window},
      {"the slot, before its own re-read", slot, slotRead, Seen::Refused},
      {"the slot, before the year's re-read", slot, yearRead, Seen::Window},
      {"the leader, before its own re-read", leader, leaderRead, Seen::Refused},
      {"the leader, before the slot re-read", leader, slotRead, Seen::Window},
  };
  const std::string path = dir / kLower;
  const auto clockSecond = [](const struct stat& status) {
    return std::pair{status.st_mtim.tv_sec, status.st_ctim.tv_sec};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool landed = false;
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
      // Early in a fresh second, past the coarse clock's tick, so that the run and the rewrite
      // finish within it.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)) +
                                  std::chrono::milliseconds(20));
      dir.write(kLower, kSave);
      struct stat written {};
      ASSERT_EQ(::stat(path.c_str(), &written), 0);
      ASSERT_EQ(written.st_mtim.tv_nsec, 0) << "the image keeps more than whole seconds";
      Options options = traced(row.hold.strace);
      options.waitFor = "(DELAYED)";
      options.act = [&](pid_t) {
        rewriteInPlace(path, row.rewrite);
        struct stat rewritten {};
        landed = ::stat(path.c_str(), &rewritten) == 0 &&
                 clockSecond(rewritten) == clockSecond(written) && rewritten.st_ctim.tv_nsec == 0;
      };
      const Outcome outcome = runTool(dir, options);
      if (!landed) {
        continue;
      }
      const std::size_t held = outcome.trace.find(" (DELAYED)");
      const std::size_t heldLine = outcome.trace.rfind('\n', held) + 1;
      EXPECT_NE(outcome.trace.substr(heldLine, held - heldLine).find(row.hold.heldCall),
                std::string::npos)
          << outcome.trace;
      if (row.seen == Seen::Refused) {
        EXPECT_EQ(outcome.out, failureAfterSummary("Path/File access error",
                                                   "duplicateSettler/check-unchanged"));
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(dir.read(kLower), row.rewrite);
      } else {
        // The other program's save with the tool's two units in it: its own unit 1 is lost.
        EXPECT_EQ(outcome.out, kPatchedRun);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(dir.read(kLower), patched(row.rewrite, 0));
      }
    }
    EXPECT_TRUE(landed) << "no rewrite landed within the second of the save's write in 5 tries";
  }
  ::umount2(dir.path().c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace tarnwick::testing
