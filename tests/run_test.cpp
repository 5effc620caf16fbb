#include <gtest/gtest.h>

#include "app/run.h"
#include "platform/memory/memory_console.h"
#include "platform/memory/memory_file_system.h"
#include "support/test_save.h"

namespace tarnwick {
namespace {

using testing::Bytes;
using testing::kNoFileOutput;
using testing::kPatchableSummary;
using testing::patched;
using testing::reportLine;
using testing::TestSave;

const std::string kSave = "civil0.sve";

class RunTest : public ::testing::Test {
 protected:
  ExitStatus run(const std::optional<TestSave>& save) {
    if (save) {
      before = save->bytes();
      files->put(kSave, before);
    }
    return runTarnwick(*files, console);
  }
  Bytes after() const { return files->contents(kSave).value_or(Bytes{}); }
  void fresh() {
    files = std::make_unique<MemoryFileSystem>();
    console = MemoryConsole();
  }

  std::unique_ptr<MemoryFileSystem> files = std::make_unique<MemoryFileSystem>();
  MemoryConsole console;
  Bytes before;
};

TEST_F(RunTest, AMissingSaveStopsWithoutCreatingOne) {
  EXPECT_EQ(run(std::nullopt), ExitStatus::Success);
  EXPECT_EQ(console.output, kNoFileOutput);
  EXPECT_FALSE(files->contents(kSave));
  EXPECT_EQ(files->events().size(), 1U);
}

TEST_F(RunTest, RefusalsLeaveTheSaveAlone) {
  struct Case {
    std::string name;
    TestSave save;
    std::string outputEnd;
  };
  const std::string leaderLine = "Orla Brandt\r\n";
  for (const Case& c : {
           Case{"3980 AD", TestSave::patchable().year(3980), leaderLine + "Year not 3980 BCE\r\n"},
           Case{"3979 BCE", TestSave::patchable().year(-3979),
                leaderLine + "Year not 3980 BCE\r\n"},
           Case{"empty save", TestSave(0), "Leader >   \r\nYear not 3980 BCE\r\n"},
           Case{"not a settler", TestSave::patchable().unit(0, 0, testing::kOtherUnit),
                leaderLine + "Unit not a settler\r\n"},
           Case{"kind 1", TestSave::patchable().unit(0, 0, {0, 0, 0, 1}),
                leaderLine + "Unit not a settler\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    EXPECT_EQ(run(c.save), ExitStatus::Success);
    EXPECT_TRUE(console.output.ends_with(c.outputEnd)) << console.output;
    EXPECT_EQ(after(), before);
    EXPECT_EQ(files->openHandleCount(), 0);
    EXPECT_EQ(console.keyWaits, 0);
  }
}

TEST_F(RunTest, APatchMakesUnitOneACopyOfTheSettler) {
  struct Case {
    int slot = 0;
    TestSave save;
  };
  for (const Case& c : {
           Case{0, TestSave::patchable(0)},
           Case{14, TestSave::patchable(14)},
           // Shorter than the unit table: the missing bytes read as 0, and the writes extend it.
           Case{0, TestSave::patchable(0).resize(testing::unitOffset(0, 0) + 2)},
           Case{0, TestSave::patchable(0).resize(testing::unitOffset(0, 1) + 5)},
           Case{3, TestSave::patchable(3).resize(200)},
       }) {
    SCOPED_TRACE(c.slot);
    fresh();
    EXPECT_EQ(run(c.save), ExitStatus::Success);
    EXPECT_TRUE(console.output.ends_with("\r\n")) << console.output;
    EXPECT_EQ(after(), patched(before, c.slot));
    EXPECT_EQ(files->openHandleCount(), 0);
    EXPECT_EQ(console.keyWaits, 0);
  }
}

TEST_F(RunTest, PatchOutputAndHandleSequenceAreExact) {
  console.inputConsole = console.outputConsole = true;  // a patch never prompts
  ASSERT_EQ(run(TestSave::patchable()), ExitStatus::Success);
  EXPECT_EQ(console.output, kPatchableSummary + "\r\n");
  EXPECT_EQ(console.keyWaits, 0);

  using A = FileAction;
  const auto ro = Access::ReadOnly;
  const auto rw = Access::ReadWrite;
  const std::int64_t unit0 = 9920;
  std::vector<FileEvent> expected{
      {A::Open, 1, ro, 0, 0}, {A::Close, 1, ro, 0, 0},  // the existence test
      {A::Open, 2, rw, 0, 0}, {A::Read, 2, rw, 8, 2},  {A::Read, 2, rw, 2, 2},
  };
  for (std::int64_t record = 0; record < 4; ++record) {  // "Veskari" and its zero byte
    expected.push_back({A::Read, 2, rw, 128 + 2 * record, 2});
  }
  for (std::int64_t record = 0; record < 6; ++record) {  // "Orla Brandt" and its zero byte
    expected.push_back({A::Read, 2, rw, 16 + 2 * record, 2});
  }
  const std::vector<FileEvent> duplication{
      {A::Open, 3, ro, 0, 0},
      {A::Read, 3, ro, unit0, 12},
      {A::Read, 3, ro, unit0 + 12, 12},
      {A::Size, 3, ro, 0, 0},
      {A::Open, 4, rw, 0, 0},
      {A::Write, 4, rw, unit0, 12},
      {A::Close, 4, rw, 0, 0},
      {A::Open, 5, rw, 0, 0},
      {A::Write, 5, rw, unit0 + 12, 12},
      {A::Close, 5, rw, 0, 0},
      {A::Close, 2, rw, 0, 0},
      {A::Close, 3, ro, 0, 0},  // the end of the run
  };
  expected.insert(expected.end(), duplication.begin(), duplication.end());
  EXPECT_EQ(files->events(), expected);
}

TEST_F(RunTest, ASecondRunChangesNothingMore) {
  ASSERT_EQ(run(TestSave::patchable()), ExitStatus::Success);
  const Bytes once = after();
  console = MemoryConsole();
  ASSERT_EQ(runTarnwick(*files, console), ExitStatus::Success);
  EXPECT_EQ(after(), once);
}

// Each failure ends in the report with the line number of its step.
TEST_F(RunTest, FailureReportsCarryTheLineNumberOfTheirStep) {
  struct Case {
    std::string name;
    TestSave save;
    std::optional<FileFault> fault;
    int columns;
    std::string report;
    std::string before;  // what ends the output ahead of the report's line end
  };
  const TestSave good = TestSave::patchable();
  for (const Case& c : {
           Case{"WordView open", good,
                FileFault{FileAction::Open, 2, ErrorNumber::PathFileAccessError}, 80,
                reportLine("Path/File access error", "No line number in ", "run/open-word-view"),
                "Year   > "},
           Case{"game year", good, FileFault{FileAction::Read, 1, ErrorNumber::DeviceIoError}, 80,
                reportLine("Device I/O error", "No line number in ", "showSummary/read-game-year"),
                "Year   > "},
           Case{"player slot", good, FileFault{FileAction::Read, 2, ErrorNumber::DiskNotReady}, 80,
                reportLine("Disk not ready", "No line number in ", "showSummary/read-player-slot"),
                "People > "},
           Case{"people name", good, FileFault{FileAction::Read, 4, ErrorNumber::DiskMediaError},
                80, reportLine("Disk-media error", "No line number in ", "readNameField/people"),
                "Ve"},
           Case{"people overflow", TestSave::patchable().slot(5451), std::nullopt, 80,
                reportLine("Overflow", "No line number in ", "showSummary/people-record-number"),
                "People > "},
           Case{"leader name", good, FileFault{FileAction::Read, 7, ErrorNumber::DeviceUnavailable},
                80, reportLine("Device unavailable", "295 of ", "readNameField/leader"),
                "Leader >   "},
           Case{"slot -2", TestSave::patchable().slot(-2), std::nullopt, 80,
                reportLine("Bad record number", "295 of ", "readNameField/leader"), "Leader >   "},
           Case{"40 columns", good, std::nullopt, 40,
                reportLine("Illegal function call", "297 of ", "showSummary/cursor-to-column-57"),
                "Orla Brandt"},
           Case{"reader open", good, FileFault{FileAction::Open, 3, ErrorNumber::TooManyFiles}, 80,
                reportLine("Too many files", "901 of ", "duplicateSettler/open-reader"),
                "Orla Brandt\r\n"},
           Case{"unit 0 read", good, FileFault{FileAction::Read, 13, ErrorNumber::DeviceIoError},
                80, reportLine("Device I/O error", "901 of ", "duplicateSettler/read-unit-0"),
                "Orla Brandt\r\n"},
           Case{"backup read", good, FileFault{FileAction::Read, 14, ErrorNumber::DeviceIoError},
                80, reportLine("Device I/O error", "901 of ", "duplicateSettler/read-backup"),
                "Orla Brandt\r\n"},
           Case{"first writer open", good,
                FileFault{FileAction::Open, 4, ErrorNumber::PermissionDenied}, 80,
                reportLine("Permission denied", "901 of ", "duplicateSettler/open-unit-0"),
                "Orla Brandt\r\n"},
           Case{"slot 15", TestSave::patchable().slot(15), std::nullopt, 80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"), "\r\n"},
           Case{"slot -1", TestSave::patchable().slot(-1), std::nullopt, 80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"), "\r\n"},
           Case{"slot 37", TestSave::patchable().slot(37), std::nullopt, 80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"), "\r\n"},
           Case{"repeated open", good,
                FileFault{FileAction::Open, 1, ErrorNumber::PermissionDenied}, 80,
                reportLine("Permission denied", "1000 of ", "trap/repeated-open"), "Year   > "},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    console.columns = c.columns;
    if (c.fault) {
      files->inject(*c.fault);
      if (c.name == "repeated open") {
        files->inject({FileAction::Open, 2, ErrorNumber::PermissionDenied});
      }
    }
    EXPECT_EQ(run(c.save), ExitStatus::Failure);
    EXPECT_TRUE(console.output.ends_with(c.before + "\r\n" + c.report + "\r\n")) << console.output;
    EXPECT_EQ(after(), before);
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

TEST_F(RunTest, TheTrapAnswersOnlyFileNotFoundWithNoFile) {
  // An unlisted reason counts as a missing file.
  files->inject({FileAction::Open, 1, ErrorNumber::PathFileAccessError, false});
  EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Success);
  EXPECT_EQ(console.output, kNoFileOutput);
  EXPECT_EQ(after(), before);
}

TEST_F(RunTest, ARepeatedOpenThatSucceedsGoesOnWithTheRun) {
  files->inject({FileAction::Open, 1, ErrorNumber::PermissionDenied});
  EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Success);
  EXPECT_EQ(console.output, kPatchableSummary + "\r\n");
  EXPECT_EQ(after(), patched(before, 0));
  EXPECT_EQ(files->openHandleCount(), 0);
}

TEST_F(RunTest, TheClosingPromptWaitsOnlyOnAConsoleAfterClosingEveryHandle) {
  struct Case {
    bool input;
    bool output;
    int waits;
  };
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
    for (const bool failing : {false, true}) {
      fresh();
      console.inputConsole = c.input;
      console.outputConsole = c.output;
      int handlesAtWait = -1;
      console.onKeyWait = [&] { handlesAtWait = files->openHandleCount(); };
      TestSave save = TestSave::patchable();
      const ExitStatus status = failing ? run(save.slot(15)) : run(std::nullopt);
      EXPECT_EQ(status, failing ? ExitStatus::Failure : ExitStatus::Success);
      EXPECT_EQ(console.keyWaits, c.waits);
      const std::string prompt = "\r\n\r\nPress any key to return to system\r\n";
      EXPECT_EQ(console.output.ends_with(prompt), c.waits == 1) << console.output;
      if (c.waits == 1) {
        EXPECT_EQ(handlesAtWait, 0);
      }
    }
  }
}

// Once the first unit write has begun, a failure puts the save back as it was.
TEST_F(RunTest, AFailedRewriteRestoresTheSave) {
  struct Case {
    std::string name;
    FileFault fault;
    std::string report;
  };
  const auto write = FileAction::Write;
  for (const Case& c : {
           Case{"unit 0 short",
                {write, 1, std::nullopt, true, 5},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-0")},
           Case{"unit 0 fails",
                {write, 1, ErrorNumber::DeviceFault},
                reportLine("Device fault", "901 of ", "duplicateSettler/write-unit-0")},
           Case{"unit 0 close",
                {FileAction::Close, 2, ErrorNumber::DeviceIoError},
                reportLine("Device I/O error", "901 of ", "duplicateSettler/close-unit-0")},
           Case{"second open",
                {FileAction::Open, 5, ErrorNumber::PermissionDenied},
                reportLine("Permission denied", "901 of ", "duplicateSettler/open-unit-1")},
           Case{"unit 1 short",
                {write, 2, std::nullopt, true, 11},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1")},
           Case{"unit 1 fails",
                {write, 2, ErrorNumber::DiskFull},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1")},
           Case{"unit 1 close",
                {FileAction::Close, 3, ErrorNumber::DeviceIoError},
                reportLine("Device I/O error", "901 of ", "duplicateSettler/close-unit-1")},
       }) {
    for (const std::size_t size :
         {std::size_t{30000}, testing::unitOffset(0, 0) + 7, std::size_t{100}}) {
      SCOPED_TRACE(c.name + " at size " + std::to_string(size));
      fresh();
      files->inject(c.fault);
      EXPECT_EQ(run(TestSave::patchable().resize(size)), ExitStatus::Failure);
      EXPECT_TRUE(console.output.ends_with("Orla Brandt\r\n\r\n" + c.report + "\r\n"))
          << console.output;
      EXPECT_EQ(after(), before);
      EXPECT_EQ(files->openHandleCount(), 0);
    }
  }
}

}  // namespace
}  // namespace tarnwick
