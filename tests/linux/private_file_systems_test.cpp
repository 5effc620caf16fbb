#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/linux/end_to_end.h"

namespace tarnwick::testing::end_to_end {
namespace {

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
  // The check's own reads come after the run's (kLastReadBeforeTheWrites) and the first writer's
  // open, five in all: the units last, the one read of 24 bytes. Its look at the file is the
  // save's seventh stat: after those of the lookup, the existence test, the stat that believes the
  // existence test's final name (standard output is a file here), the WordView, the reader and
  // the writer's open.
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
                "inject=" + kStatCall + ":delay_enter=1000000:when=7"},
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
  // Held for 0.3 s once the call before has returned: the writer's open's fstat (the save's sixth
  // stat, after the stat that believes the existence test's final name), then the check's reads
  // after the run's (kLastReadBeforeTheWrites): the people name, the leader name, the slot, the
  // year and the units.
  // Each hold with the end of the line that strace writes for the held call.
  struct Hold {
    std::vector<std::string> strace;
    std::string heldCall;
  };
  const auto before = [](const std::string& call, int occurrence, std::string heldCall) {
    return Hold{atSave(call, "delay_exit=300000:when=" + std::to_string(occurrence)),
                std::move(heldCall)};
  };
  const Hold people = before(kStatCall, 6, kStatCall + "(");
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
}  // namespace tarnwick::testing::end_to_end
