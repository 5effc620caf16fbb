#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/linux/end_to_end.h"
#include "tests/support/process_state.h"

namespace tarnwick::testing::end_to_end {
namespace {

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
    const Outcome outcome = runTool(dir);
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

TEST(EndToEnd, HelpOrVersionAsTheOnlyArgumentAnswersWithoutTouchingTheSave) {
  struct Case {
    const char* argument;
    std::string begins;
    // The usage ends with the one line true for both the package and the tarball; the version
    // with LICENSE's copyright line and the licence in one line, as the GNU coding standards ask.
    std::string ends;
  };
  for (const Case& c :
       {Case{"--help", "Usage: tarnwick [--dry-run | -n] [--] [PATH]\n",
             "\nMore in the manual: man tarnwick, or man -l tarnwick.1 beside the "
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

// The one path of a save (any name, exactly as given) or of its folder, relative or absolute,
// patches that save and says so; a dry run leaves every byte, the length and the modification time
// as they were; every other word is refused with 255 and nothing changes.
TEST(EndToEnd, APathPatchesThatSaveAndEveryOtherWordIsRefused) {
  const std::string nothingChanged = "\nNothing was changed. See tarnwick --help.\n";
  const std::string did = "Unit 1 was made a copy of the settler.\r\n";
  const std::string would =
      "Dry run, nothing written: a run would make unit 1 a copy of the settler.\r\n";
  const TempDir probe;
  struct Case {
    std::vector<std::string> arguments;
    std::string output;   // a refusal's whole, or what a run prints after the summary
    std::string patches;  // the save a run changes; empty: none
    int status;
  };
  const std::string absolute = "@/";  // stands for the test folder's absolute path
  for (const Case& c : {
           Case{{"other.sve"}, did, "other.sve", 0},
           Case{{"saves/civil3.sve"}, did, "saves/civil3.sve", 0},
           Case{{absolute + "saves/civil3.sve"}, did, "saves/civil3.sve", 0},
           Case{{"saves"}, did, "saves/CIVIL0.SVE", 0},
           Case{{absolute + "saves/"}, did, "saves/CIVIL0.SVE", 0},
           Case{{"--dry-run", "saves"}, would, "", 0},
           Case{{"other.sve", "-n"}, would, "", 0},
           Case{{"--", "-v"}, did, "-v", 0},
           Case{{"-v"}, "tarnwick: unknown option \"-v\"" + nothingChanged, "", 255},
           Case{{"OTHER.SVE"},
                "tarnwick: \"OTHER.SVE\": no such file or folder" + nothingChanged,
                "",
                255},
           Case{{"dangling.sve"},
                "tarnwick: \"dangling.sve\": no such file or folder" + nothingChanged,
                "",
                255},
           Case{{"loop.sve"},
                "tarnwick: \"loop.sve\": its symbolic links go round in a loop" + nothingChanged,
                "",
                255},
           Case{{"other.sve/x"},
                "tarnwick: \"other.sve/x\": no such file or folder" + nothingChanged,
                "",
                255},
           Case{{"saves", "other.sve"},
                "tarnwick: \"other.sve\": a second path; give one save at a time" + nothingChanged,
                "",
                255},
           Case{{std::string(300, 'a')},
                "tarnwick: \"" + std::string(42, 'a') + "...\": the path is too long" +
                    nothingChanged,
                "",
                255},
           Case{{"/nothing/here"},
                "tarnwick: \"/nothing/here\": no such file or folder" + nothingChanged,
                "",
                255},
       }) {
    SCOPED_TRACE(c.arguments.front());
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    std::filesystem::create_directory(dir / "saves");
    const std::vector<std::string> saves{"civil0.sve", "other.sve", "-v", "saves/CIVIL0.SVE",
                                         "saves/civil3.sve"};
    for (const std::string& name : saves) {
      dir.write(name, save);
    }
    std::filesystem::create_symlink("gone.sve", dir / "dangling.sve");
    std::filesystem::create_symlink("loop.sve", dir / "loop.sve");
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument.starts_with(absolute)) {
        argument = (dir / argument.substr(absolute.size())).string();
      }
    }
    struct stat before {};
    ASSERT_EQ(::stat((dir / "other.sve").c_str(), &before), 0);
    const Outcome outcome = runTool(dir, Options::withArguments(arguments));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.status == 0 ? kPatchableSummary + "\r\n" + c.output : c.output);
    for (const std::string& name : saves) {
      EXPECT_EQ(dir.read(name), name == c.patches ? patched(save, 0) : save) << name;
    }
    struct stat after {};
    ASSERT_EQ(::stat((dir / "other.sve").c_str(), &after), 0);
    if (c.patches != "other.sve") {
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.sve"));
  }
}

// A path through a folder that may not be searched cannot be examined: refused with why, and the
// save behind it left alone. As an ordinary user, since root searches any folder.
TEST(EndToEnd, APathThroughAFolderThatMayNotBeSearchedIsRefusedWithWhy) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "locked");
  dir.write("locked/civil0.sve", TestSave::patchable().bytes());
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0600), 0);
  Options options = Options::ordinaryUser();
  options.arguments = {"locked/civil0.sve"};
  const Outcome outcome = runTool(dir, options);
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(outcome.out,
            "tarnwick: \"locked/civil0.sve\": a folder on the way may not be searched\n"
            "Nothing was changed. See tarnwick --help.\n");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_EQ(dir.read("locked/civil0.sve"), TestSave::patchable().bytes());
}

// A save of another name gets no text through `>>` or `1<>` into that name, for a run and a dry
// run alike: the first open of the save reaches standard output's own file.
TEST(EndToEnd, OutputIntoASaveGivenByAnotherNameIsDiscarded) {
  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::to_string(flags) + (dry ? " dry run" : ""));
      const TempDir dir;
      const Bytes save = TestSave::patchable().bytes();
      dir.write("slot3.sve", save);
      Options options = Options::withArguments(dry ? std::vector<std::string>{"-n", "slot3.sve"}
                                                   : std::vector<std::string>{"slot3.sve"});
      options.outputOnto = "slot3.sve";
      options.outputFlags = flags;
      struct stat before {};
      ASSERT_EQ(::stat((dir / "slot3.sve").c_str(), &before), 0);
      const Outcome outcome = runTool(dir, options);
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(dir.read("slot3.sve"), dry ? save : patched(save, 0));
      if (dry) {  // not a byte, not the length, not the modification time
        struct stat after {};
        ASSERT_EQ(::stat((dir / "slot3.sve").c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_size, before.st_size);
      }
    }
  }
}

// A dry run on a FIFO given as the path is refused without hanging and without opening it.
TEST(EndToEnd, ADryRunOnAFifoGivenAsThePathDoesNotHang) {
  const TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.sve").c_str(), 0644), 0);
  const Outcome outcome = runTool(dir, Options::withArguments({"--dry-run", "pipe.sve"}));
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"));
  EXPECT_EQ(outcome.status, 255);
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

// The standard descriptors that a parent may leave closed, each set run with a patch, a refused
// year and a failure: only the closed ones' text is lost, and (where strace can tell) the save
// never takes one of their numbers: on 1 it would receive the tool's text, on 2 any message of the
// C library.
const std::vector<std::vector<int>> kClosedDescriptors{{0}, {1}, {2}, {0, 1, 2}};
struct ClosedRun {
  std::string name;
  TestSave save;
  std::string out;  // on standard output, where it is open
  int status;
  bool patches;
};
const std::vector<ClosedRun> kClosedRuns{
    {"patch", TestSave::patchable(), kPatchableSummary + "\r\n", 0, true},
    {"year", TestSave::patchable().year(1000),
     summaryOf("  1000 AD ", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0, false},
    {"slot 20", TestSave::patchable(20),
     failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255, false},
};

// The run in a folder of its own with `closed` closed, its opens of the save traced where strace
// can run.
Outcome runClosed(const TempDir& dir, const ClosedRun& run, const std::vector<int>& closed,
                  bool withoutDevNull) {
  dir.write("civil0.sve", run.save.bytes());
  Options options;
  options.closedDescriptors = closed;
  options.withoutDevNull = withoutDevNull;
  if (whyNoStrace().empty()) {
    options.strace = {"-P", "civil0.sve", "-e", "trace=openat"};
  }
  return runTool(dir, options);
}

// What every closed run shows: only the closed ones' text lost, the save as the run leaves it
// with every descriptor open, and each of its descriptors above 2 where its opens were traced.
void expectOnlyTheirTextLost(const TempDir& dir, const ClosedRun& run,
                             const std::vector<int>& closed, const Outcome& outcome) {
  const bool outputClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
  EXPECT_EQ(outcome.out, outputClosed ? "" : run.out);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, run.status);
  EXPECT_EQ(dir.read("civil0.sve"), run.patches ? patched(run.save.bytes(), 0) : run.save.bytes());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"civil0.sve"});
  // The save's own descriptors: "openat(AT_FDCWD, "civil0.sve", ...) = 3".
  EXPECT_EQ(whyNoStrace().empty(), outcome.trace.find("openat(") != std::string::npos)
      << outcome.trace;
  for (std::size_t at = 0; (at = outcome.trace.find("openat(", at)) != std::string::npos; ++at) {
    const std::size_t result = outcome.trace.find(") = ", at);
    ASSERT_NE(result, std::string::npos) << "no result in " << outcome.trace;
    EXPECT_GE(std::strtol(outcome.trace.c_str() + result + 4, nullptr, 10), 3) << outcome.trace;
  }
}

std::string closedTrace(const ClosedRun& run, const std::vector<int>& closed) {
  return run.name + ", closed from " + std::to_string(closed.front()) + " to " +
         std::to_string(closed.back());
}

TEST(EndToEnd, ClosedStandardDescriptorsLoseOnlyTheirText) {
  for (const std::vector<int>& closed : kClosedDescriptors) {
    for (const ClosedRun& run : kClosedRuns) {
      SCOPED_TRACE(closedTrace(run, closed));
      const TempDir dir;
      const Outcome outcome = runClosed(dir, run, closed, false);
      ASSERT_EQ(outcome.startError, 0) << "the tool did not start";
      expectOnlyTheirTextLost(dir, run, closed, outcome);
    }
  }
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << "the save's descriptor numbers were not checked: " << reason;
  }
}

TEST(EndToEnd, ClosedStandardDescriptorsLoseOnlyTheirTextAlsoWithoutDevNull) {
  for (const std::vector<int>& closed : kClosedDescriptors) {
    for (const ClosedRun& run : kClosedRuns) {
      SCOPED_TRACE(closedTrace(run, closed));
      const TempDir dir;
      const Outcome outcome = runClosed(dir, run, closed, true);
      if (outcome.startError != 0) {
        GTEST_SKIP() << "cannot give the tool a mount namespace of its own here: "
                     << std::strerror(outcome.startError);
      }
      expectOnlyTheirTextLost(dir, run, closed, outcome);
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

// A mixed-case name is found by reading the folder, once a run: also when the open that followed
// failed, the trap's repeated open takes the entry that the first lookup found. A read of the
// folder that fails is tried once more, and the entry it then finds is the one the open takes: two
// reads at most.
TEST(EndToEnd, TheFolderIsReadOnceAlsoWhenTheFirstOpenFails) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  struct Row {
    const char* what;
    std::string inject;
    std::string injected;
    std::size_t reads;
  };
  // The folder's own open is the first on these paths, the save's the second.
  const std::vector<Row> rows{
      {"the save's open fails once", "inject=openat:error=EMFILE:when=2",
       "EMFILE (Too many open files) (INJECTED)", 1},
      {"the folder's read fails once", "inject=getdents64:error=EIO:when=1",
       "EIO (Input/output error) (INJECTED)", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("Civil0.Sve", save);
    Options options;
    options.strace = {"-P", ".",       "-P", "Civil0.Sve", "-e", "trace=openat,getdents64",
                      "-e", row.inject};
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, kPatchableSummary + "\r\n");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.read("Civil0.Sve"), patched(save, 0));
    // Each read of the folder ends with a getdents64 that finds no more entries, or fails.
    std::size_t reads = 0;
    for (std::size_t at = 0; (at = outcome.trace.find("getdents64(", at)) != std::string::npos;
         ++at) {
      const std::size_t lineEnd = outcome.trace.find('\n', at);
      const std::string line = outcome.trace.substr(at, lineEnd - at);
      reads += line.ends_with("= 0") || line.ends_with("(INJECTED)") ? 1U : 0U;
    }
    EXPECT_EQ(reads, row.reads) << outcome.trace;
    EXPECT_NE(outcome.trace.find(row.injected), std::string::npos) << outcome.trace;
  }
}

// glibc hands each initializer the program's argc: asked by the environment, this test program
// ends with its own argc as its status, so that a test can learn what an exec with an empty argv
// gives a program on this kernel.
__attribute__((constructor)) void endWithArgcWhenAsked(int argc, char** /*argv*/,
                                                       char** /*environment*/) {
  if (std::getenv("TARNWICK_ARGC_PROBE") != nullptr) {
    ::_exit(argc);
  }
}

// Starts `path` with no argv[0] at all, in `folder`, its output onto `output`: its wait status.
int startWithEmptyArgv(const char* path, char* const* environment,
                       const std::filesystem::path& folder = ".", const std::string& output = "") {
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = output.empty() ? ::open("/dev/null", O_WRONLY)
                                   : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    const std::array<char*, 1> noArguments{nullptr};
    ::execve(path, noArguments.data(), environment);
    ::_exit(127);
  }
  int status = -1;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A program started with argc 0, as kernels before Linux 5.18 let an exec give it: no arguments,
// so the run patches as without them.
TEST(EndToEnd, AnEmptyArgvIsARunWithoutArguments) {
  if (!toolRunner().empty()) {
    GTEST_SKIP() << "the tool runs under " << toolRunner().front()
                 << ", which is itself started with an argv of its own";
  }
  std::array<char, 32> probe{"TARNWICK_ARGC_PROBE=1"};
  const std::array<char*, 2> probeEnvironment{probe.data(), nullptr};
  const int probed = startWithEmptyArgv("/proc/self/exe", probeEnvironment.data());
  ASSERT_TRUE(WIFEXITED(probed)) << probed;
  if (WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "this kernel supplies an empty argv[0] to an exec with an empty argv (as Linux "
                    "does from 5.18 on), so no program starts with argc 0 here: the probe had argc "
                 << WEXITSTATUS(probed);
  }
  const TempDir dir;
  const TempDir captured;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  const std::array<char*, 1> noEnvironment{nullptr};
  const int status =
      startWithEmptyArgv(TARNWICK_BINARY, noEnvironment.data(), dir.path(), captured / "out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Bytes out = captured.read("out").value_or(Bytes{});
  EXPECT_EQ(std::string(out.begin(), out.end()), kPatchableSummary + "\r\n");
  EXPECT_EQ(dir.read("civil0.sve"), patched(save, 0));
}

}  // namespace
}  // namespace tarnwick::testing::end_to_end
