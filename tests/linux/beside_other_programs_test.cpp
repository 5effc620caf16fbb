#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "tests/linux/end_to_end.h"

namespace tarnwick::testing::end_to_end {
namespace {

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

void swapSave(const TempDir& dir, pid_t /*group*/) {
  std::filesystem::rename(dir / "civil0.sve", dir / "held.sve");
  std::filesystem::rename(dir / "other.sve", dir / "civil0.sve");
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

const Bytes kOther = TestSave::patchable(2).bytes();

const std::string kAccessAt1000 =
    failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open");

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
                     .options = without({std::string(kFcntlCall).append(":error=").append(error)}),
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

// The flush after both records: a file system that cannot be asked (EINVAL, EROFS) has nothing to
// flush and the run patches; one that reports a failure at write-back fails the run at the flush,
// with the records left as written and a line that says what a second run does.
TEST(BesideTheRun, AFailedFlushIsReportedAndAnUnsupportedOneCountsAsDone) {
  const auto flushGives = [](const std::string& error) {
    return traced(
        {"-P", "civil0.sve", "-e", "trace=fdatasync", "-e", "inject=fdatasync:error=" + error});
  };
  const auto failedAt = [](std::string_view message) {
    return failureAfterSummary(message, "duplicateSettler/flush") +
           "The patch may not be on the disk: run tarnwick again to finish it.\r\n";
  };
  std::vector<Case> cases;
  for (const std::string& error : std::vector<std::string>{"EINVAL", "EROFS"}) {
    cases.push_back({.name = "unsupported: " + error,
                     .before = {{kLower, kSave}},
                     .options = flushGives(error),
                     .out = kPatchedRun,
                     .after = {{kLower, patched(kSave, 0)}}});
  }
  for (const auto& [error, message] : std::vector<std::pair<std::string, std::string>>{
           {"EIO", "Device I/O error"}, {"ENOSPC", "Disk full"}, {"EDQUOT", "Disk full"}}) {
    cases.push_back({.name = "failed: " + error,
                     .before = {{kLower, kSave}},
                     .options = flushGives(error),
                     .out = failedAt(message),
                     .status = 255,
                     .after = {{kLower, patched(kSave, 0)}}});
  }
  runCases(cases);
}

// A folder given is opened once and every later lookup and open goes through it: a folder renamed
// away, or swapped for another on its path (a new folder, a symbolic link pointed elsewhere),
// while the run is held at one of its opens cannot send the patch to another file. The patch lands
// in the save of the folder first opened, now under its new name; the other is left alone.
TEST(BesideTheRun, AFolderRenamedOrSwappedDuringTheRunKeepsThePatchInTheFolderFirstOpened) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const std::string told = kPatchedRun + "Unit 1 was made a copy of the settler.\r\n";
  struct Row {
    std::string name;
    bool throughLink;  // the path given is a symbolic link to the folder
    int heldAt;        // the openat of the folder held: 1 its own, 2 the existence test's, 3 the
                       // WordView's, 5 the first writer's
    std::vector<std::string> arguments;
  };
  for (const Row& row :
       {Row{"renamed once it is opened", false, 1, {"saves"}},
        Row{"renamed at the existence test", false, 2, {"saves"}},
        Row{"renamed at the WordView's open", false, 3, {"saves"}},
        Row{"renamed at the first writer's open", false, 5, {"saves"}},
        Row{"a file given, renamed at the WordView's open", false, 3, {"saves/civil0.sve"}},
        Row{"a link pointed elsewhere at the WordView's open", true, 3, {"saves"}}}) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    std::filesystem::create_directory(dir / "first");
    dir.write("first/civil0.sve", kSave);
    if (row.throughLink) {
      std::filesystem::create_directory(dir / "second");
      dir.write("second/civil0.sve", kOther);
      std::filesystem::create_directory_symlink("first", dir / "saves");
    } else {
      std::filesystem::rename(dir / "first", dir / "saves");
    }
    // Only the calls that reach the folder count: the shell that starts the tool opens files too.
    Options options = traced({"-P", (dir / "saves").string(), "-e", "trace=openat", "-e",
                              "inject=openat" + std::string(kHold) + std::to_string(row.heldAt)},
                             Options::withArguments(row.arguments));
    options.waitFor = "(DELAYED)";
    options.act = [&](pid_t) {
      if (row.throughLink) {
        std::filesystem::remove(dir / "saves");
        std::filesystem::create_directory_symlink("second", dir / "saves");
      } else {
        std::filesystem::rename(dir / "saves", dir / "first");
        std::filesystem::create_directory(dir / "saves");
        dir.write("saves/civil0.sve", kOther);
      }
    };
    const Outcome outcome = runTool(dir, options);
    EXPECT_EQ(outcome.out, told);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(dir.read("first/civil0.sve") == patched(kSave, 0)) << outcome.err;
    EXPECT_TRUE(dir.read(row.throughLink ? "second/civil0.sve" : "saves/civil0.sve") == kOther);
  }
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
       .options = traced({"-P", kLower, "-e", "trace=pwrite64," + kTruncateCall, "-e",
                          "inject=pwrite64:error=EIO:when=2", "-e",
                          "inject=" + kTruncateCall + ":error=EIO"}),
       .out =
           failureAfterSummary("Device I/O error", "duplicateSettler/write-unit-1") + kNotPutBack,
       .status = 255,
       .after = {{kLower, unit0Only(kSave)}},
       .secondRunFinishes = true},
      // Nothing was written yet, so the save reads back as it was all the same.
      {.name = "its truncation failing after no write took",
       .before = {{kLower, kSave}},
       .options = traced({"-P", kLower, "-e", "trace=pwrite64," + kTruncateCall, "-e",
                          "inject=pwrite64:error=EIO:when=1", "-e",
                          "inject=" + kTruncateCall + ":error=EIO"}),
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
           // The stat of the name, the existence test's fstat, the stat that believes its final
           // name (standard output here is a file, whose text waits for it), then the WordView's.
           Row{"the WordView's fstat failing", atStat(kLower, "error=EIO:when=4"), nullptr,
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

}  // namespace
}  // namespace tarnwick::testing::end_to_end
