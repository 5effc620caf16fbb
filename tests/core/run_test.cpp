#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/output_hold.h"
#include "app/run.h"
#include "tests/doubles/memory_console.h"
#include "tests/doubles/memory_file_system.h"
#include "tests/doubles/memory_interruptions.h"
#include "tests/support/test_save.h"

namespace tarnwick {
namespace {

using testing::Bytes;
using testing::kNoFileOutput;
using testing::kPatchableSummary;
using testing::patched;
using testing::reportLine;
using testing::TestSave;

const std::string kSave = "civil0.sve";

// The words as a platform's entry hands them to the run: C strings, as argv holds them.
std::vector<const char*> argumentsOf(const std::vector<std::string>& words) {
  std::vector<const char*> arguments;
  arguments.reserve(words.size());
  for (const std::string& word : words) {
    arguments.push_back(word.c_str());
  }
  return arguments;
}

std::int64_t offsetOf(std::size_t offset) {
  return static_cast<std::int64_t>(offset);
}
// The save's bytes that the faults below meet, at slot 0.
const std::int64_t kYear = offsetOf(testing::kYearOffset);
const std::int64_t kSlot = offsetOf(testing::kSlotOffset);
const std::int64_t kPeople = offsetOf(testing::peopleOffset(0));
const std::int64_t kLeader = offsetOf(testing::leaderOffset(0));
const std::int64_t kUnit0 = offsetOf(testing::unitOffset(0, 0));
const std::int64_t kUnit1 = offsetOf(testing::unitOffset(0, 1));

// Where the faults below meet a run: each action named by the handle it is on and the byte of the
// save it reads or writes, so that an action added to the run moves none of them. Only where one
// handle acts twice alike does a count tell which.
using A = FileAction;
using R = HandleRole;
// The existence test, and its one retry after a failure other than "File not found".
const FileFault kProbeOpen{.action = A::Open, .on = R::ExistenceTest};
const FileFault kProbeRetry{.action = A::Open, .on = R::ExistenceTest, .occurrence = 2};
// The WordView: its open with the run's lock, the summary's reads, the restore and its read back.
const FileFault kWordViewOpen{.action = A::Open, .on = R::WordView};
const FileFault kRunLock{.action = A::Lock, .on = R::WordView};
const FileFault kWordViewState{.action = A::State, .on = R::WordView};
const FileFault kYearRead{.action = A::Read, .on = R::WordView, .at = kYear};
const FileFault kSlotRead{.action = A::Read, .on = R::WordView, .at = kSlot};
const FileFault kPeopleSecondRead{.action = A::Read, .on = R::WordView, .at = kPeople + 2};
const FileFault kLeaderRead{.action = A::Read, .on = R::WordView, .at = kLeader};
const FileFault kRestoreTruncation{.action = A::Truncate, .on = R::WordView};
const FileFault kRestoreWrite{.action = A::Write, .on = R::WordView};
// The look after a restore that failed, through a reading handle of its own (the second that reads
// while the lock is held): its open, the state it takes, the records it reads.
const FileFault kReadBackOpen{.action = A::Open, .on = R::UnitReader, .occurrence = 2};
const FileFault kLengthReadBack{.action = A::State, .on = R::UnitReader, .occurrence = 2};
const FileFault kUnitsReadBack{
    .action = A::Read, .on = R::UnitReader, .at = kUnit0, .occurrence = 2};
// The one flush of a run: after both records, or after a restore's writes.
const FileFault kFlush{.action = A::Flush, .on = R::WordView};
// The unit reader: its open, the identity that its open checks, both units.
const FileFault kReaderOpen{.action = A::Open, .on = R::UnitReader};
const FileFault kReaderState{.action = A::State, .on = R::UnitReader};
const FileFault kUnit0Read{.action = A::Read, .on = R::UnitReader, .at = kUnit0};
const FileFault kUnit1Read{.action = A::Read, .on = R::UnitReader, .at = kUnit1};
// The first writer: its open and the identity that it checks, the check before the first write
// (its state again, then its read of the people name among others), its write and its close.
const FileFault kUnit0WriterOpen{.action = A::Open, .on = R::UnitWriter};
const FileFault kUnit0WriterState{.action = A::State, .on = R::UnitWriter};
const FileFault kUnchangedCheckState{.action = A::State, .on = R::UnitWriter, .occurrence = 2};
const FileFault kUnchangedCheckRead{.action = A::Read, .on = R::UnitWriter, .at = kPeople};
const FileFault kUnit0Write{.action = A::Write, .on = R::UnitWriter, .at = kUnit0};
const FileFault kUnit0WriterClose{.action = A::Close, .on = R::UnitWriter};
// The second writer: the second of the writers' opens and closes.
const FileFault kUnit1WriterOpen{.action = A::Open, .on = R::UnitWriter, .occurrence = 2};
const FileFault kUnit1Write{.action = A::Write, .on = R::UnitWriter, .at = kUnit1};
const FileFault kUnit1WriterClose{.action = A::Close, .on = R::UnitWriter, .occurrence = 2};

FileFault failing(FileFault where, ErrorNumber error) {
  where.error = error;
  return where;
}
// A write that takes only `taken` bytes and reports no error.
FileFault taking(FileFault where, std::size_t taken) {
  where.taken = taken;
  return where;
}

class RunTest : public ::testing::Test {
 protected:
  ExitStatus run(const std::optional<TestSave>& save) {
    if (save) {
      before = save->bytes();
      files->put(kSave, before);
    }
    return runTarnwick(*files, console, *interruptions);
  }
  Bytes after() const { return files->contents(kSave).value_or(Bytes{}); }
  bool wroteOrTruncated() const {
    return std::any_of(files->events().begin(), files->events().end(), [](const FileEvent& e) {
      return e.action == FileAction::Write || e.action == FileAction::Truncate;
    });
  }
  void fresh() {
    files = std::make_unique<MemoryFileSystem>();
    interruptions = std::make_unique<MemoryInterruptions>(*files);
    console = MemoryConsole();
  }

  std::unique_ptr<MemoryFileSystem> files = std::make_unique<MemoryFileSystem>();
  std::unique_ptr<MemoryInterruptions> interruptions =
      std::make_unique<MemoryInterruptions>(*files);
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
           // The leader name's first record is exactly 32767, past this short save's end.
           Case{"leader at 32767", TestSave(200).slot(14042).year(1000),
                "Leader >   \r\nYear not 3980 BCE\r\n"},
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

  const auto ro = Access::ReadOnly;
  const auto rw = Access::ReadWrite;
  const std::int64_t unit0 = 9920;
  std::vector<FileEvent> expected{
      {A::Open, 1, ro, 0, 0}, {A::Close, 1, ro, 0, 0},  // the existence test
      {A::Open, 2, rw, 0, 0}, {A::Lock, 2, rw, 0, 0},  {A::State, 2, rw, 0, 0},
      {A::Read, 2, rw, 8, 2}, {A::Read, 2, rw, 2, 2},
  };
  for (std::int64_t record = 0; record < 4; ++record) {  // "Veskari" and its zero byte
    expected.push_back({A::Read, 2, rw, 128 + 2 * record, 2});
  }
  for (std::int64_t record = 0; record < 6; ++record) {  // "Orla Brandt" and its zero byte
    expected.push_back({A::Read, 2, rw, 16 + 2 * record, 2});
  }
  // Each later open is checked to reach the same file; the rewrite runs with interruptions held,
  // and its first writer checks that the save still holds what the run read (the names first, then
  // the bytes that decide the patch and that it overwrites), and then that it is still the file as
  // it was, right before it writes.
  const std::vector<FileEvent> duplication{
      {A::Open, 3, ro, 0, 0},      {A::State, 3, ro, 0, 0},
      {A::Read, 3, ro, unit0, 12}, {A::Read, 3, ro, unit0 + 12, 12},
      {A::Hold, 0, ro, 0, 0},      {A::Open, 4, rw, 0, 0},
      {A::State, 4, rw, 0, 0},     {A::Read, 4, rw, 128, 8},
      {A::Read, 4, rw, 16, 12},    {A::Read, 4, rw, 2, 2},
      {A::Read, 4, rw, 8, 2},      {A::Read, 4, rw, unit0, 24},
      {A::State, 4, rw, 0, 0},     {A::Write, 4, rw, unit0, 12},
      {A::Close, 4, rw, 0, 0},     {A::Open, 5, rw, 0, 0},
      {A::State, 5, rw, 0, 0},     {A::Write, 5, rw, unit0 + 12, 12},
      {A::Close, 5, rw, 0, 0},     {A::Flush, 2, rw, 0, 0},  // both records on the disk
      {A::Release, 0, ro, 0, 0},   {A::Close, 2, rw, 0, 0},
      {A::Close, 3, ro, 0, 0},  // the end of the run
  };
  expected.insert(expected.end(), duplication.begin(), duplication.end());
  EXPECT_EQ(files->events(), expected);
}

TEST_F(RunTest, ASecondRunChangesNothingMore) {
  ASSERT_EQ(run(TestSave::patchable()), ExitStatus::Success);
  const Bytes once = after();
  console = MemoryConsole();
  ASSERT_EQ(runTarnwick(*files, console, *interruptions), ExitStatus::Success);
  EXPECT_EQ(after(), once);
}

// Each failure ends in the report with the line number of its step.
TEST_F(RunTest, FailureReportsCarryTheLineNumberOfTheirStep) {
  struct Case {
    std::string name;
    TestSave save;
    std::vector<FileFault> faults;
    int columns;
    std::string report;
    std::string before;  // what ends the output ahead of the report's line end
  };
  using E = ErrorNumber;
  const TestSave good = TestSave::patchable();
  for (const Case& c : {
           Case{"WordView open",
                good,
                {failing(kWordViewOpen, E::PathFileAccessError)},
                80,
                reportLine("Path/File access error", "No line number in ", "run/open-word-view"),
                "Year   > "},
           Case{"save locked by another",
                good,
                {failing(kRunLock, E::PermissionDenied)},
                80,
                reportLine("Permission denied", "No line number in ", "run/open-word-view"),
                "Year   > "},
           Case{"WordView's state right after its open",
                good,
                {failing(kWordViewState, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "No line number in ", "run/open-word-view"),
                "Year   > "},
           Case{"game year",
                good,
                {failing(kYearRead, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "No line number in ", "showSummary/read-game-year"),
                "Year   > "},
           Case{"player slot",
                good,
                {failing(kSlotRead, E::DiskNotReady)},
                80,
                reportLine("Disk not ready", "No line number in ", "showSummary/read-player-slot"),
                "People > "},
           Case{"people name",
                good,
                {failing(kPeopleSecondRead, E::DiskMediaError)},
                80,
                reportLine("Disk-media error", "No line number in ", "readNameField/people"),
                "Ve"},
           Case{"people overflow",
                TestSave::patchable().slot(5451),
                {},
                80,
                reportLine("Overflow", "No line number in ", "showSummary/people-record-number"),
                "People > "},
           // The leader name's first record overflows; the people name's does not, and is read.
           Case{"leader overflow",
                TestSave::patchable().slot(4680),
                {},
                80,
                reportLine("Overflow", "295 of ", "showSummary/leader-record-number"),
                "Leader >   "},
           Case{"leader name",
                good,
                {failing(kLeaderRead, E::DeviceUnavailable)},
                80,
                reportLine("Device unavailable", "295 of ", "readNameField/leader"),
                "Leader >   "},
           // The people name's first record is exactly 32767 and read; the leader's is below 1.
           Case{"people at 32767",
                TestSave(200).slot(16373),
                {},
                80,
                reportLine("Bad record number", "295 of ", "readNameField/leader"),
                "Leader >   "},
           Case{"slot -2",
                TestSave::patchable().slot(-2),
                {},
                80,
                reportLine("Bad record number", "295 of ", "readNameField/leader"),
                "Leader >   "},
           Case{"40 columns",
                good,
                {},
                40,
                reportLine("Illegal function call", "297 of ", "showSummary/cursor-to-column-57"),
                "Orla Brandt"},
           Case{"reader open",
                good,
                {failing(kReaderOpen, E::TooManyFiles)},
                80,
                reportLine("Too many files", "901 of ", "duplicateSettler/open-reader"),
                "Orla Brandt\r\n"},
           Case{"reader's identity",
                good,
                {failing(kReaderState, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "901 of ", "duplicateSettler/open-reader"),
                "Orla Brandt\r\n"},
           Case{"unit 0 read",
                good,
                {failing(kUnit0Read, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "901 of ", "duplicateSettler/read-unit-0"),
                "Orla Brandt\r\n"},
           Case{"backup read",
                good,
                {failing(kUnit1Read, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "901 of ", "duplicateSettler/read-backup"),
                "Orla Brandt\r\n"},
           Case{"first writer open",
                good,
                {failing(kUnit0WriterOpen, E::PermissionDenied)},
                80,
                reportLine("Permission denied", "901 of ", "duplicateSettler/open-unit-0"),
                "Orla Brandt\r\n"},
           Case{"unchanged check's state",
                good,
                {failing(kUnchangedCheckState, E::DiskNotReady)},
                80,
                reportLine("Disk not ready", "901 of ", "duplicateSettler/check-unchanged"),
                "Orla Brandt\r\n"},
           Case{"unchanged check's read",
                good,
                {failing(kUnchangedCheckRead, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "901 of ", "duplicateSettler/check-unchanged"),
                "Orla Brandt\r\n"},
           Case{"slot 15",
                TestSave::patchable().slot(15),
                {},
                80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"),
                "\r\n"},
           Case{"slot -1",
                TestSave::patchable().slot(-1),
                {},
                80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"),
                "\r\n"},
           Case{"slot 37",
                TestSave::patchable().slot(37),
                {},
                80,
                reportLine("Bad record number", "901 of ", "duplicateSettler/read-unit-0"),
                "\r\n"},
           Case{"repeated open",
                good,
                {failing(kProbeOpen, E::PermissionDenied),
                 failing(kProbeRetry, E::PermissionDenied)},
                80,
                reportLine("Permission denied", "1000 of ", "trap/repeated-open"),
                "Year   > "},
           Case{"repeated open failing otherwise",
                good,
                {failing(kProbeOpen, E::PermissionDenied), failing(kProbeRetry, E::DeviceIoError)},
                80,
                reportLine("Device I/O error", "1000 of ", "trap/repeated-open"),
                "Year   > "},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    console.columns = c.columns;
    for (const FileFault& fault : c.faults) {
      files->inject(fault);
    }
    EXPECT_EQ(run(c.save), ExitStatus::Failure);
    EXPECT_TRUE(console.output.ends_with(c.before + "\r\n" + c.report + "\r\n")) << console.output;
    EXPECT_EQ(after(), before);
    EXPECT_EQ(files->openHandleCount(), 0);
    // Each of these fails before the first write, so there is nothing to put back either.
    EXPECT_FALSE(wroteOrTruncated());
  }
}

// Every message as the user sees it, each error met where the file layer reports it: the texts
// are the tool's fixed ones, whatever number the code gives them.
TEST_F(RunTest, EveryErrorReportsItsOwnMessage) {
  struct Case {
    ErrorNumber error;
    std::string message;
  };
  for (const Case& c : {
           Case{ErrorNumber::DeviceFault, "Device fault"},
           Case{ErrorNumber::FileNotFound, "File not found"},
           Case{ErrorNumber::DeviceIoError, "Device I/O error"},
           Case{ErrorNumber::DiskFull, "Disk full"},
           Case{ErrorNumber::BadRecordNumber, "Bad record number"},
           Case{ErrorNumber::TooManyFiles, "Too many files"},
           Case{ErrorNumber::DeviceUnavailable, "Device unavailable"},
           Case{ErrorNumber::PermissionDenied, "Permission denied"},
           Case{ErrorNumber::DiskNotReady, "Disk not ready"},
           Case{ErrorNumber::DiskMediaError, "Disk-media error"},
           Case{ErrorNumber::PathFileAccessError, "Path/File access error"},
           Case{ErrorNumber::PathNotFound, "Path not found"},
       }) {
    SCOPED_TRACE(c.message);
    fresh();
    files->inject(failing(kWordViewOpen, c.error));
    EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Failure);
    EXPECT_EQ(console.output,
              testing::failureAfterOpening(c.message, "No line number in ", "run/open-word-view"));
  }
  // The two that no file action raises: the narrow console and the name's first record.
  fresh();
  console.columns = 56;
  EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Failure);
  EXPECT_TRUE(
      console.output.ends_with("Orla Brandt\r\nIllegal function call in line 297 of"
                               " module TARNWICK at address"
                               " showSummary/cursor-to-column-57\r\n"))
      << console.output;
  fresh();
  EXPECT_EQ(run(TestSave::patchable().slot(5451)), ExitStatus::Failure);
  EXPECT_TRUE(
      console.output.ends_with("People > \r\nOverflow in line No line number in module"
                               " TARNWICK at address showSummary/people-record-number\r\n"))
      << console.output;
}

// Only "File not found" makes the trap answer "      no file"; any other error there is tried
// once more.
TEST_F(RunTest, TheTrapAnswersOnlyFileNotFoundWithNoFile) {
  struct Case {
    ErrorNumber error;
    bool noFile;
  };
  for (const Case c :
       {Case{ErrorNumber::FileNotFound, true}, Case{ErrorNumber::PathFileAccessError, false},
        Case{ErrorNumber::PathNotFound, false}, Case{ErrorNumber::DiskFull, false},
        Case{ErrorNumber::DeviceIoError, false}}) {
    SCOPED_TRACE(static_cast<int>(c.error));
    fresh();
    files->inject(failing(kProbeOpen, c.error));
    EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Success);
    EXPECT_EQ(console.output, c.noFile ? kNoFileOutput : kPatchableSummary + "\r\n");
    EXPECT_EQ(after(), c.noFile ? before : patched(before, 0));
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

// The argument rule as one table: what each command line opens, writes and prints. Before "--" a
// help or version spelling answers first and opens nothing; a known option, "--" and one path
// run; an unknown option, a word naming nothing, a path that cannot be examined and a second path
// are refused with status 255 and nothing opened. A run given a path works on that save (a file
// by its exact name, a folder's civil0.sve) and says what it did; a dry run writes nothing and
// says what a run would do; a run without arguments prints what it always printed.
TEST_F(RunTest, TheArgumentRuleAsOneTable) {
  const std::string kUsage = "Usage: tarnwick [";
  const std::string kVersion = "tarnwick 1.";
  const auto refusal = [](const std::string& line) {
    return line + "\nNothing was changed. See tarnwick --help.\n";
  };
  const auto option = [&](const std::string& shown) {
    return refusal("tarnwick: unknown option \"" + shown + "\"");
  };
  const auto nothing = [&](const std::string& shown) {
    return refusal("tarnwick: \"" + shown + "\": no such file or folder");
  };
  const std::string kDid = "Unit 1 was made a copy of the settler.\r\n";
  const std::string kWould =
      "Dry run, nothing written: a run would make unit 1 a copy of the settler.\r\n";
  const std::string kWouldNothing =
      "Dry run: the save already is as a patch leaves it; a run would change nothing.\r\n";
  const std::string kDidNothing =
      "The save already was as a patch leaves it: its bytes are unchanged.\r\n";
  enum class Ends { Answer, Refusal, Run, DryRun };
  struct Case {
    std::vector<std::string> arguments;
    Platform platform;
    Ends ends;
    std::string output;  // a refusal's whole; the start of an answer; what a run adds
    std::string save;    // the file a run works on
  };
  const std::string longOption = "--" + std::string(70, 'x');
  const std::string longPath = std::string(90, 'p');
  const Platform kLinux = Platform::Linux;
  const Platform kWindows = Platform::Windows;
  const Platform kDos = Platform::Dos;
  for (const Case& c : {
           // No argument: exactly as ever, nothing more said.
           Case{{}, kLinux, Ends::Run, "", kSave},
           // Help and version answer first before "--", wherever they stand; after it they are
           // paths.
           Case{{"--help"}, kLinux, Ends::Answer, kUsage, ""},
           Case{{"-h"}, kLinux, Ends::Answer, kUsage, ""},
           Case{{"/?"}, kLinux, Ends::Answer, kUsage, ""},
           Case{{"--version"}, kLinux, Ends::Answer, kVersion, ""},
           Case{{"nothing-here", "-v", "--help"}, kLinux, Ends::Answer, kUsage, ""},
           Case{{"-v", "--version", "-h"}, kLinux, Ends::Answer, kVersion, ""},
           Case{{"saves", "--dry-run", "/?"}, kDos, Ends::Answer, kUsage, ""},
           Case{{"--", "--help"}, kLinux, Ends::Refusal, nothing("--help"), ""},
           Case{{"--help", "--"}, kLinux, Ends::Answer, kUsage, ""},
           // Unknown options, also one that names an existing entry ("-v" is a file here).
           Case{{"-v"}, kLinux, Ends::Refusal, option("-v"), ""},
           Case{{"saves", "--verbose"}, kLinux, Ends::Refusal, option("--verbose"), ""},
           Case{{"--HELP"}, kLinux, Ends::Refusal, option("--HELP"), ""},
           Case{{"--dry-run=yes"}, kLinux, Ends::Refusal, option("--dry-run=yes"), ""},
           Case{{"-"}, kLinux, Ends::Refusal, option("-"), ""},
           Case{{"/N"}, kLinux, Ends::Refusal, nothing("/N"), ""},  // a Linux path
           Case{{"/x"}, kWindows, Ends::Refusal, option("/x"), ""},
           Case{{"-\x1b[2J\x9b\r"}, kLinux, Ends::Refusal, option("-?[2J??"), ""},
           Case{{longOption}, kLinux, Ends::Refusal, option(longOption.substr(0, 49) + "..."), ""},
           // Words that name nothing, and a path that cannot be examined, with why.
           Case{{"civil1.sve"}, kLinux, Ends::Refusal, nothing("civil1.sve"), ""},
           Case{{"1"}, kLinux, Ends::Refusal, nothing("1"), ""},
           Case{{""}, kLinux, Ends::Refusal, nothing(""), ""},
           Case{{"CIVIL0.SVE"}, kLinux, Ends::Refusal, nothing("CIVIL0.SVE"), ""},
           Case{{longPath},
                kLinux,
                Ends::Refusal,
                refusal("tarnwick: \"" + longPath.substr(0, 42) + "...\": the path is too long"),
                ""},
           Case{{"locked/civil0.sve"},
                kLinux,
                Ends::Refusal,
                refusal("tarnwick: \"locked/civil0.sve\": a folder on the way may not be searched"),
                ""},
           // One save at a time.
           Case{{"saves", "other.sve"},
                kLinux,
                Ends::Refusal,
                refusal("tarnwick: \"other.sve\": a second path; give one save at a time"),
                ""},
           Case{{"saves", "--", "saves"},
                kLinux,
                Ends::Refusal,
                refusal("tarnwick: \"saves\": a second path; give one save at a time"),
                ""},
           // A file of any name, a folder, a word like an option after "--".
           Case{{"other.sve"}, kLinux, Ends::Run, kDid, "other.sve"},
           Case{{"saves"}, kLinux, Ends::Run, kDid, "saves/civil0.sve"},
           Case{{"saves/civil3.sve"}, kLinux, Ends::Run, kDid, "saves/civil3.sve"},
           Case{{"--", "-v"}, kLinux, Ends::Run, kDid, "-v"},
           Case{{"patched.sve"}, kLinux, Ends::Run, kDidNothing, "patched.sve"},
           // The dry run, before and after a path, in each platform's spellings.
           Case{{"--dry-run"}, kLinux, Ends::DryRun, kWould, kSave},
           Case{{"-n"}, kLinux, Ends::DryRun, kWould, kSave},
           Case{{"/N"}, kDos, Ends::DryRun, kWould, kSave},
           Case{{"/n"}, kWindows, Ends::DryRun, kWould, kSave},
           Case{{"--dry-run", "saves"}, kLinux, Ends::DryRun, kWould, "saves/civil0.sve"},
           Case{{"other.sve", "-n"}, kLinux, Ends::DryRun, kWould, "other.sve"},
           Case{{"-n", "patched.sve"}, kLinux, Ends::DryRun, kWouldNothing, "patched.sve"},
           Case{{"--", "-n"}, kLinux, Ends::Refusal, nothing("-n"), ""},
       }) {
    const std::vector<const char*> arguments = argumentsOf(c.arguments);
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    fresh();
    const Bytes patchable = TestSave::patchable().bytes();
    const Bytes already = patched(patchable, 0);
    const std::map<std::string, Bytes> saves{{kSave, patchable},
                                             {"saves/civil0.sve", patchable},
                                             {"saves/civil3.sve", patchable},
                                             {"other.sve", patchable},
                                             {"-v", patchable},
                                             {"patched.sve", already}};
    for (const auto& [name, bytes] : saves) {
      files->put(name, bytes);
    }
    files->addEntry("saves");
    files->addUntold("locked/civil0.sve", PathTrouble::NotSearchable);
    files->addUntold(longPath, PathTrouble::TooLong);
    const ExitStatus status =
        runTarnwick(*files, console, *interruptions, {arguments, c.platform, {}, files.get()});
    std::string_view lines = console.output;
    while (!lines.empty()) {
      const std::size_t end = std::min(lines.find('\n'), lines.size());
      EXPECT_LE(lines.substr(0, end).size(), 80U) << lines.substr(0, end);  // 79 and a CR
      lines.remove_prefix(std::min(end + 1, lines.size()));
    }
    for (const auto& [name, bytes] : saves) {
      const bool changes = c.ends == Ends::Run && name == c.save;
      EXPECT_EQ(files->contents(name), changes ? patched(bytes, 0) : bytes) << name;
    }
    switch (c.ends) {
      case Ends::Answer:
      case Ends::Refusal:
        EXPECT_TRUE(files->events().empty());
        EXPECT_TRUE(files->folderUses.empty());
        if (c.ends == Ends::Answer) {
          EXPECT_EQ(status, ExitStatus::Success);
          EXPECT_TRUE(console.output.starts_with(c.output)) << console.output;
          EXPECT_TRUE(files->examined.empty());
        } else {
          EXPECT_EQ(status, ExitStatus::Failure);
          EXPECT_EQ(console.output, c.output);
        }
        break;
      case Ends::Run:
      case Ends::DryRun:
        EXPECT_EQ(status, ExitStatus::Success);
        EXPECT_EQ(console.output, kPatchableSummary + "\r\n" + c.output);
        EXPECT_EQ(wroteOrTruncated(), c.ends == Ends::Run);
        EXPECT_EQ(files->openHandleCount(), 0);
        break;
    }
  }
}

// The usage, written from the options table, lists each platform's spellings; every line fits 79
// columns, and with the longest last line a platform may add, it arrives whole into a file beside
// a save, where the hold keeps it until it knows that file is not the save.
TEST_F(RunTest, TheUsageFitsEightyColumnsAndTheHoldOnEveryPlatform) {
  struct Case {
    Platform platform;
    std::string lineEnd;
    std::string first;
  };
  const std::string more(79, 'm');
  for (const Case& c :
       {Case{Platform::Linux, "\n", "Usage: tarnwick [--dry-run | -n] [--] [PATH]"},
        Case{Platform::Windows, "\r\n", "Usage: tarnwick [--dry-run | -n | /N | /n] [--] [PATH]"},
        Case{Platform::Dos, "\r\n", "Usage: tarnwick [--dry-run | -n | /N | /n] [--] [PATH]"}}) {
    SCOPED_TRACE(c.first);
    fresh();
    files->put(kSave, TestSave::patchable().bytes());
    console.plainEnd = c.lineEnd;
    console.file = {OutputFile::Kind::File, {7, 7}, 0, OutputName::Other};
    const std::vector<const char*> arguments{"--help"};
    EXPECT_EQ(runTarnwick(*files, console, console, *interruptions,
                          {arguments, c.platform, more, files.get()}),
              ExitStatus::Success);
    EXPECT_TRUE(console.output.starts_with(c.first + c.lineEnd)) << console.output;
    EXPECT_TRUE(console.output.ends_with(c.lineEnd + more + c.lineEnd)) << console.output;
    EXPECT_LE(console.output.size(), OutputHold::kCapacity);
    EXPECT_NE(console.output.find("Exit status: 0"), std::string::npos);
    std::string_view lines = console.output;
    while (!lines.empty()) {
      const std::size_t end = lines.find(c.lineEnd);
      ASSERT_NE(end, std::string_view::npos);
      EXPECT_LE(end, 79U) << lines.substr(0, end);
      lines.remove_prefix(end + c.lineEnd.size());
    }
  }
}

// The dry run goes as a run goes, with the same opens, locks, checks and reports, up to the first
// write, and writes nothing: for every ending, the already patched save, a read-only and a locked
// save, and a failure at each step before the first write, its output and its file actions are
// the run's (a patch's up to its first write, then one line more); a fault that a run would meet
// at a write or after it is never met.
TEST_F(RunTest, TheDryRunIsTheRunUpToTheFirstWrite) {
  using E = ErrorNumber;
  const std::string kWould =
      "Dry run, nothing written: a run would make unit 1 a copy of the settler.\r\n";
  const std::string kNothing =
      "Dry run: the save already is as a patch leaves it; a run would change nothing.\r\n";
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::vector<FileFault> faults;
    std::string line;  // the dry run's line more, where a run would patch
  };
  const TestSave good = TestSave::patchable();
  const Bytes alreadyBytes = patched(good.bytes(), 0);
  std::vector<Case> cases{
      {"no save", std::nullopt, {}, ""},
      {"year", TestSave::patchable().year(-3979), {}, ""},
      {"settler", TestSave::patchable().unit(0, 0, testing::kOtherUnit), {}, ""},
      {"patch", good, {}, kWould},
      {"short save", TestSave::patchable().resize(300), {}, kWould},
      {"slot 15", TestSave::patchable(15), {}, ""},
      {"read-only", good, {failing(kWordViewOpen, E::PathFileAccessError)}, ""},
      {"locked", good, {failing(kRunLock, E::PermissionDenied)}, ""},
      {"trap",
       good,
       {failing(kProbeOpen, E::PermissionDenied), failing(kProbeRetry, E::DiskNotReady)},
       ""},
      {"write fault not met", good, {failing(kUnit0Write, E::DiskFull)}, kWould},
      {"second write fault not met", good, {failing(kUnit1Write, E::DeviceIoError)}, kWould},
  };
  for (const FileFault& step :
       {kWordViewState, kYearRead, kSlotRead, kPeopleSecondRead, kLeaderRead, kReaderOpen,
        kReaderState, kUnit0Read, kUnit1Read, kUnit0WriterOpen, kUnit0WriterState,
        kUnchangedCheckState, kUnchangedCheckRead}) {
    cases.push_back({"failure at a step", good, {failing(step, E::DeviceIoError)}, ""});
  }
  const std::vector<const char*> dry{"--dry-run"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " #" + std::to_string(i));
    const auto runOnce = [&](bool dryRun, const std::optional<Bytes>& bytes) {
      fresh();
      if (bytes) {
        files->put(kSave, *bytes);
      }
      for (const FileFault& fault : c.faults) {
        files->inject(fault);
      }
      const ExitStatus status =
          runTarnwick(*files, console, *interruptions,
                      {dryRun ? std::span<const char* const>(dry) : std::span<const char* const>{},
                       Platform::Linux,
                       {},
                       files.get()});
      return std::tuple(status, console.output, files->events());
    };
    const std::optional<Bytes> bytes =
        c.save ? std::optional<Bytes>(c.save->bytes()) : std::nullopt;
    const auto [runStatus, runOutput, runEvents] = runOnce(false, bytes);
    const auto [dryStatus, dryOutput, dryEvents] = runOnce(true, bytes);
    EXPECT_EQ(dryStatus, c.line.empty() ? runStatus : ExitStatus::Success);
    EXPECT_EQ(files->contents(kSave), bytes);
    EXPECT_EQ(files->openHandleCount(), 0);
    EXPECT_FALSE(wroteOrTruncated());
    if (c.line.empty()) {
      EXPECT_EQ(dryOutput, runOutput);
      EXPECT_EQ(dryEvents, runEvents);
      continue;
    }
    EXPECT_EQ(dryOutput, kPatchableSummary + "\r\n" + c.line);
    // The run's actions up to its first write, then the dry run's close of that writer, which
    // wrote nothing.
    const auto firstWrite =
        std::find_if(runEvents.begin(), runEvents.end(),
                     [](const FileEvent& e) { return e.action == FileAction::Write; });
    ASSERT_NE(firstWrite, runEvents.end());
    const std::vector<FileEvent> upToWrite(runEvents.begin(), firstWrite);
    ASSERT_GE(dryEvents.size(), upToWrite.size());
    EXPECT_EQ(
        std::vector<FileEvent>(dryEvents.begin(),
                               dryEvents.begin() + static_cast<std::ptrdiff_t>(upToWrite.size())),
        upToWrite);
  }
  // The already patched save: a dry run says a run would change nothing; a run given the path says
  // that the bytes are unchanged.
  fresh();
  files->put(kSave, alreadyBytes);
  EXPECT_EQ(runTarnwick(*files, console, *interruptions, {dry, Platform::Linux, {}, files.get()}),
            ExitStatus::Success);
  EXPECT_EQ(console.output, kPatchableSummary + "\r\n" + kNothing);
  EXPECT_FALSE(wroteOrTruncated());
  // One byte away from the patch's bytes (unit 1's last), or a save that ends inside unit 1, is
  // not as a patch leaves it.
  const std::string would = kPatchableSummary + "\r\n" + kWould;
  for (const bool shortened : {false, true}) {
    fresh();
    Bytes near = alreadyBytes;
    if (shortened) {
      // Unit 1's last byte as a patch leaves it, 0, but past the end: it reads as 0 all the same,
      // yet a run would lengthen the file.
      near[static_cast<std::size_t>(kUnit0) + 11] = 0;
      near.resize(static_cast<std::size_t>(kUnit1) + 11);
    } else {
      near[static_cast<std::size_t>(kUnit1) + 11] ^= 1;
    }
    files->put(kSave, near);
    EXPECT_EQ(runTarnwick(*files, console, *interruptions, {dry, Platform::Linux, {}, files.get()}),
              ExitStatus::Success);
    EXPECT_EQ(console.output, would) << shortened;
  }
}

// A refused argument is shown as printable ASCII: each byte from 32 to 126 as itself, every other
// one (a control, DEL, and each byte of 128 or more, which is negative where char is signed and
// above '~' where it is unsigned, as on arm64 and armhf) as '?'. Whatever the refusal line says
// around it, it holds the argument so shown, and no byte outside printable ASCII but its line end.
TEST_F(RunTest, ARefusedArgumentIsShownAsPrintableAsciiWhateverItsBytes) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string argument = std::string("-a") + static_cast<char>(byte) + "z";
    const bool printable = byte >= 32 && byte <= 126;
    const std::string shown =
        std::string("\"-a") + (printable ? static_cast<char>(byte) : '?') + "z\"";
    SCOPED_TRACE(byte);
    fresh();
    files->put(kSave, TestSave::patchable().bytes());
    const std::vector<std::string> words{argument};  // kept for as long as the run reads them
    const std::vector<const char*> arguments = argumentsOf(words);
    const ExitStatus status =
        runTarnwick(*files, console, *interruptions, {arguments, Platform::Linux, {}, files.get()});
    EXPECT_EQ(status, ExitStatus::Failure);
    EXPECT_NE(console.output.find(shown), std::string::npos) << console.output;
    const bool plain = std::all_of(console.output.begin(), console.output.end(), [](char c) {
      return (c >= ' ' && c <= '~') || c == '\r' || c == '\n';
    });
    EXPECT_TRUE(plain) << console.output;
    EXPECT_EQ(after(), TestSave::patchable().bytes());
  }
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

// A console that goes away with the run (a window Windows opened for the tool alone) keeps every
// ending in view until a key is pressed; with either stream redirected, nothing is awaited.
TEST_F(RunTest, AConsoleThatClosesWithTheRunWaitsAtEveryEnding) {
  const std::string prompt = "\r\nPress any key to return to system\r\n";
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::vector<std::string> arguments;
    std::string before;  // what the run shows before the prompt
  };
  for (const Case& c : {
           Case{"patch", TestSave::patchable(), {}, kPatchableSummary + "\r\n"},
           Case{"year", TestSave::patchable().year(-3979), {}, "Year not 3980 BCE\r\n"},
           Case{"settler",
                TestSave::patchable().unit(0, 0, testing::kOtherUnit),
                {},
                "Unit not a settler\r\n"},
           Case{"no save", std::nullopt, {}, "stopRun\r\n"},
           Case{"failure", TestSave::patchable().slot(15), {}, "read-unit-0\r\n"},
           Case{"version", TestSave::patchable(), {"--version"}, "\n"},
           Case{"refusal", TestSave::patchable(), {"-v"}, "--help.\n"},
       }) {
    for (const bool redirected : {false, true}) {
      SCOPED_TRACE(c.name + (redirected ? ", output redirected" : ""));
      fresh();
      console.inputConsole = true;
      console.outputConsole = !redirected;
      console.closesWithRun = true;
      int handlesAtWait = -1;
      console.onKeyWait = [&] { handlesAtWait = files->openHandleCount(); };
      if (c.save) {
        files->put(kSave, c.save->bytes());
      }
      const std::vector<const char*> arguments = argumentsOf(c.arguments);
      runTarnwick(*files, console, *interruptions, {arguments, Platform::Linux, {}, files.get()});
      EXPECT_EQ(console.keyWaits, redirected ? 0 : 1);
      EXPECT_EQ(console.output.ends_with(c.before + prompt), !redirected) << console.output;
      EXPECT_EQ(files->openHandleCount(), 0);
      if (!redirected) {  // the save is free for the game while the window waits
        EXPECT_EQ(handlesAtWait, 0);
      }
    }
  }
}

// Once the first unit write has begun, a failure puts the save back as it was, through the save's
// own handle, and every interruption held for the rewrite is let go.
TEST_F(RunTest, AFailedRewriteRestoresTheSave) {
  struct Case {
    std::string name;
    std::vector<FileFault> faults;
    std::string report;
  };
  using E = ErrorNumber;
  for (const Case& c : {
           Case{"unit 0 short",
                {taking(kUnit0Write, 5)},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-0")},
           Case{"unit 0 fails",
                {failing(kUnit0Write, E::DeviceFault)},
                reportLine("Device fault", "901 of ", "duplicateSettler/write-unit-0")},
           Case{"unit 0 close",
                {failing(kUnit0WriterClose, E::DeviceIoError)},
                reportLine("Device I/O error", "901 of ", "duplicateSettler/close-unit-0")},
           Case{"second open",
                {failing(kUnit1WriterOpen, E::PermissionDenied)},
                reportLine("Permission denied", "901 of ", "duplicateSettler/open-unit-1")},
           Case{"unit 1 short",
                {taking(kUnit1Write, 11)},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1")},
           Case{"unit 1 fails",
                {failing(kUnit1Write, E::DiskFull)},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1")},
           Case{"unit 1 close",
                {failing(kUnit1WriterClose, E::DeviceIoError)},
                reportLine("Device I/O error", "901 of ", "duplicateSettler/close-unit-1")},
           // The write's failure is the one reported, also when its close fails after it.
           Case{
               "unit 0 and its close",
               {failing(kUnit0Write, E::DeviceFault), failing(kUnit0WriterClose, E::DeviceIoError)},
               reportLine("Device fault", "901 of ", "duplicateSettler/write-unit-0")},
           Case{"unit 1 and its close",
                {failing(kUnit1Write, E::DiskFull), failing(kUnit1WriterClose, E::DeviceIoError)},
                reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1")},
       }) {
    for (const std::size_t size :
         {std::size_t{30000}, testing::unitOffset(0, 0) + 7, std::size_t{100}}) {
      SCOPED_TRACE(c.name + " at size " + std::to_string(size));
      fresh();
      for (const FileFault& fault : c.faults) {
        files->inject(fault);
      }
      EXPECT_EQ(run(TestSave::patchable().resize(size)), ExitStatus::Failure);
      EXPECT_TRUE(console.output.ends_with("Orla Brandt\r\n\r\n" + c.report + "\r\n"))
          << console.output;
      EXPECT_EQ(after(), before);
      EXPECT_EQ(files->openHandleCount(), 0);
      EXPECT_FALSE(interruptions->held());
      const auto restoring =
          std::find_if(files->events().begin(), files->events().end(),
                       [](const FileEvent& e) { return e.action == FileAction::Truncate; });
      ASSERT_NE(restoring, files->events().end());
      EXPECT_EQ(restoring->handle, 2);  // the WordView's
      // What put the save back is on the disk before the run says anything of it.
      const auto flushed = std::find_if(restoring, files->events().end(), [](const FileEvent& e) {
        return e.action == FileAction::Flush;
      });
      ASSERT_NE(flushed, files->events().end());
      EXPECT_EQ(flushed->handle, 2);
      EXPECT_TRUE(std::none_of(flushed, files->events().end(), [](const FileEvent& e) {
        return e.action == FileAction::Write || e.action == FileAction::Truncate;
      }));
      // Whatever came in from outside meanwhile acts only once the save is whole again.
      const auto released =
          std::find_if(files->events().begin(), files->events().end(),
                       [](const FileEvent& e) { return e.action == FileAction::Release; });
      ASSERT_NE(released, files->events().end());
      EXPECT_TRUE(std::none_of(released, files->events().end(), [](const FileEvent& e) {
        return e.action == FileAction::Write || e.action == FileAction::Truncate;
      }));
    }
  }
}

// A restore that fails too is said so, after the report of the failure that led to it, unless the
// save reads back as it was all the same.
TEST_F(RunTest, ARestoreThatFailsSaysSoUnlessTheSaveIsWhole) {
  const auto ioError = [](const FileFault& where) {
    return failing(where, ErrorNumber::DeviceIoError);
  };
  struct Case {
    std::string name;
    std::vector<FileFault> faults;
    std::string location;
    bool saidSo;
  };
  for (const Case& c : {
           Case{"unit 1's write, then the truncation",
                {ioError(kUnit1Write), ioError(kRestoreTruncation)},
                "duplicateSettler/write-unit-1",
                true},
           Case{"unit 1's write, then the restore's write",
                {ioError(kUnit1Write), ioError(kRestoreWrite)},
                "duplicateSettler/write-unit-1",
                true},
           // Unit 0's write failed without writing a byte, so the save is whole after all.
           Case{"unit 0's write, then the truncation",
                {ioError(kUnit0Write), ioError(kRestoreTruncation)},
                "duplicateSettler/write-unit-0",
                false},
           Case{"... and the save cannot be opened to read it back",
                {ioError(kUnit0Write), ioError(kRestoreTruncation), ioError(kReadBackOpen)},
                "duplicateSettler/write-unit-0",
                true},
           Case{"... and the save's length cannot be read back",
                {ioError(kUnit0Write), ioError(kRestoreTruncation), ioError(kLengthReadBack)},
                "duplicateSettler/write-unit-0",
                true},
           Case{"... and its records cannot be read back",
                {ioError(kUnit0Write), ioError(kRestoreTruncation), ioError(kUnitsReadBack)},
                "duplicateSettler/write-unit-0",
                true},
           // Put back, but the system cannot say that it is on the disk.
           Case{"unit 1's write, then the restore's flush",
                {ioError(kUnit1Write), ioError(kFlush)},
                "duplicateSettler/write-unit-1",
                true},
           Case{"unit 0's write, the truncation, then the flush",
                {ioError(kUnit0Write), ioError(kRestoreTruncation), ioError(kFlush)},
                "duplicateSettler/write-unit-0",
                true},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    for (const FileFault& fault : c.faults) {
      files->inject(fault);
    }
    EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Failure);
    const std::string report =
        "Orla Brandt\r\n\r\n" + reportLine("Device I/O error", "901 of ", c.location) + "\r\n";
    EXPECT_EQ(
        console.output.ends_with(
            report + "The save was not put back: run tarnwick again to finish the patch.\r\n"),
        c.saidSo)
        << console.output;
    EXPECT_TRUE(c.saidSo || console.output.ends_with(report)) << console.output;
    EXPECT_FALSE(interruptions->held());
    EXPECT_EQ(files->openHandleCount(), 0);
    // Running the tool again finishes the patch.
    console = MemoryConsole();
    EXPECT_EQ(runTarnwick(*files, console, *interruptions), ExitStatus::Success);
    EXPECT_EQ(after(), patched(before, 0));
  }
}

// Both records written and the flush that follows them failed: the run cannot say that the
// patch is on the disk, so it fails at the flush of its own, with a line that says what that
// means, and puts nothing back (the records may well be there, and a rollback's own flush could
// fail alike). Running the tool again writes the same bytes and flushes them.
TEST_F(RunTest, AFailedFlushIsItsOwnFailureAndLeavesThePatch) {
  for (const ErrorNumber error :
       {ErrorNumber::DeviceIoError, ErrorNumber::DiskFull, ErrorNumber::DeviceUnavailable}) {
    SCOPED_TRACE(std::string(messageOf(error)));
    fresh();
    files->inject(failing(kFlush, error));
    EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Failure);
    EXPECT_TRUE(console.output.ends_with(
        "Orla Brandt\r\n\r\n" +
        reportLine(std::string(messageOf(error)), "901 of ", "duplicateSettler/flush") +
        "\r\nThe patch may not be on the disk: run tarnwick again to finish it.\r\n"))
        << console.output;
    EXPECT_EQ(console.output.find("not put back"), std::string::npos);
    EXPECT_EQ(after(), patched(before, 0));
    EXPECT_TRUE(std::none_of(files->events().begin(), files->events().end(),
                             [](const FileEvent& e) { return e.action == FileAction::Truncate; }));
    EXPECT_FALSE(interruptions->held());
    EXPECT_EQ(files->openHandleCount(), 0);
    console = MemoryConsole();
    EXPECT_EQ(runTarnwick(*files, console, *interruptions), ExitStatus::Success);
    EXPECT_EQ(after(), patched(before, 0));
  }
}

// A short save that the rewrite lengthened, whose truncation back then fails: its records read as
// they were (unit 0 already as the patch leaves it, unit 1 written only with zeros past the old
// end), but it is longer than it was, so the report says that it was not put back.
TEST_F(RunTest, ASaveLeftLongerThanItWasIsNotPutBack) {
  const TestSave save = TestSave::patchable()
                            .unit(0, 0, {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0})
                            .resize(testing::unitOffset(0, 1));
  files->inject(taking(kUnit1Write, 2));
  files->inject(failing(kRestoreTruncation, ErrorNumber::DeviceIoError));
  EXPECT_EQ(run(save), ExitStatus::Failure);
  EXPECT_TRUE(console.output.ends_with(
      reportLine("Disk full", "901 of ", "duplicateSettler/write-unit-1") +
      "\r\nThe save was not put back: run tarnwick again to finish the patch.\r\n"))
      << console.output;
  ASSERT_TRUE(files->contents(kSave));
  EXPECT_EQ(files->contents(kSave)->size(), save.bytes().size() + 2);
}

// Another file put in the save's place by name during the run is never read or written: each
// later open must reach the file that the run showed. A save rewritten in place is not patched.
TEST_F(RunTest, ASaveReplacedDuringTheRunIsLeftAlone) {
  struct Case {
    std::string name;
    FileFault open;  // the save is renamed and another file put in its place just before it
    std::string location;
  };
  for (const Case& c :
       {Case{"before the reader", kReaderOpen, "duplicateSettler/open-reader"},
        Case{"before unit 0", kUnit0WriterOpen, "duplicateSettler/open-unit-0"},
        Case{"between the writes", kUnit1WriterOpen, "duplicateSettler/open-unit-1"}}) {
    SCOPED_TRACE(c.name);
    fresh();
    const Bytes other = TestSave::patchable().year(1).bytes();
    files->changeBefore(c.open, [&] {
      files->rename(kSave, "civil0.old");
      files->put(kSave, other);
    });
    EXPECT_EQ(run(TestSave::patchable()), ExitStatus::Failure);
    EXPECT_TRUE(console.output.ends_with(
        reportLine("Path/File access error", "901 of ", c.location) + "\r\n"))
        << console.output;
    EXPECT_EQ(after(), other);                         // untouched
    EXPECT_EQ(files->contents("civil0.old"), before);  // restored where unit 0 was written
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

// A rewrite in place by another program, seen at the last moment before the first write: while the
// first writer is being opened. Its times show it, or (on a coarse clock) only its bytes do, where
// the run read and acted on them. Either way the save is the other program's and stays so.
TEST_F(RunTest, ARewriteInPlaceBeforeTheFirstWriteIsNeverWrittenOver) {
  const TestSave save = TestSave::patchable();
  struct Case {
    std::string name;
    std::size_t offset;  // the byte that the other program changes
    bool seen;           // whether the run read and acted on it
    bool withinTick = true;
    bool lengthened = false;  // a byte added at the end instead, the offset aside
    bool statusOnly = false;  // no byte changed, only the file's status (a chmod)
  };
  for (const Case& c : {
           Case{"slot", 3, true},
           Case{"year", 8, true},
           Case{"people name", 128, true},
           Case{"people name's end", 135, true},
           Case{"leader name", 26, true},
           Case{"unit 0", testing::unitOffset(0, 0) + 11, true},
           Case{"unit 1", testing::unitOffset(0, 1), true},
           Case{"unit 1's last byte", testing::unitOffset(0, 1) + 11, true},
           Case{"a byte the run never read", 4, false},
           Case{"after the people name's end", 136, false},
           Case{"after unit 1", testing::unitOffset(0, 2), false},
           Case{"a byte the run never read, times changed", 4, true, false},
           Case{"a byte more at the end, nothing else", 0, true, true, true},
           // Only the status-change time tells of it; the times aside, the file is as it was.
           Case{"its mode changed, nothing else", 0, true, false, false, true},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    Bytes other = save.bytes();
    if (c.lengthened) {
      other.push_back(0);
    } else if (!c.statusOnly) {
      other[c.offset] ^= 0x40;
    }
    // At the first writer's open, which checks that it reached the same file.
    files->changeBefore(kUnit0WriterState, [&] {
      if (c.statusOnly) {
        files->changeStatus(kSave);
      } else if (c.withinTick) {
        files->overwriteWithinTick(kSave, other);
      } else {
        files->overwrite(kSave, other);
      }
    });
    if (!c.seen) {
      EXPECT_EQ(run(save), ExitStatus::Success);
      EXPECT_EQ(after(), patched(other, 0));
      continue;
    }
    EXPECT_EQ(run(save), ExitStatus::Failure);
    EXPECT_EQ(console.output, testing::failureAfterSummary("Path/File access error",
                                                           "duplicateSettler/check-unchanged"));
    EXPECT_EQ(after(), other);
    EXPECT_FALSE(wroteOrTruncated());
    EXPECT_FALSE(interruptions->held());
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

// Where standard output's text may go, decided in the core from what the console and the file
// system answer: every row of the rule against the doubles. Each row's text either arrives whole,
// as a pipe would take it, or none of it does; the save ends as the same run on a pipe leaves it.
TEST_F(RunTest, StandardOutputsTextIsKeptOutOfTheSaveByItsNameItsIdentityOrItsLength) {
  const Bytes save = TestSave::patchable().bytes();
  const Bytes sameLength = TestSave::patchable().year(1).bytes();
  const Bytes shorter{1, 2, 3};
  using K = OutputFile::Kind;
  using N = OutputName;
  // Standard output as the console describes it, made from the files that the row holds.
  using Describe = std::function<OutputFile(const MemoryFileSystem&)>;
  const auto fileNamed = [](const std::string& file, N name) -> Describe {
    return [=](const MemoryFileSystem& held) {
      return OutputFile{K::File, held.identityOf(file),
                        static_cast<std::int64_t>(held.contents(file)->size()), name};
    };
  };
  const Describe untold = [](const MemoryFileSystem&) {
    return OutputFile{K::Unknown, {}, std::nullopt, N::Unknown};
  };
  // A file whose index its platform tells, on a device that is `device`'s, another one, or one it
  // cannot tell.
  enum class Device { Same, Other, Untold };
  const auto indexOf = [](const std::string& file, std::int64_t length, Device device) -> Describe {
    return [=](const MemoryFileSystem& held) {
      FileIdentity identity = held.identityOf(file);
      if (device != Device::Same) {
        identity.device += 1;
      }
      return OutputFile{K::File, identity, length, N::Unknown, device == Device::Untold};
    };
  };
  struct Case {
    std::string name;
    Describe output;
    bool arrives;
    std::string argument{};
    Describe later{};  // what the console answers when asked again
    bool noSave = false;
    bool opensFail = false;
    bool lookUpsFail = false;
  };
  const std::vector<Case> cases{
      {"a pipe", [](const MemoryFileSystem&) { return OutputFile{}; }, true},
      // The name rule: any file named like the save is taken for it, the run goes on.
      {"named like the save", fileNamed("out.txt", N::Save), false},
      {"named like the save, a help run", fileNamed("out.txt", N::Save), false, "--help"},
      {"named like the save, a version run", fileNamed("short.txt", N::Save), false, "--version"},
      {"named like the save, no save", fileNamed("out.txt", N::Save), false, "", {}, true},
      // The identity rule: a hard link of another name.
      {"a hard link of another name", fileNamed("link.sve", N::Other), false},
      {"a hard link, a help run", fileNamed("link.sve", N::Other), false, "--help"},
      {"a hard link, every open failing",
       fileNamed("link.sve", N::Other),
       false,
       "",
       {},
       false,
       true},
      // A believed name of another file: only the identity tells, the length no longer does.
      {"another file of the save's length", fileNamed("out.txt", N::Other), true},
      {"another file, a help run", fileNamed("out.txt", N::Other), true, "--help"},
      {"another file, no save", fileNamed("short.txt", N::Other), true, "", {}, true},
      {"another file, every open failing",
       fileNamed("short.txt", N::Other),
       true,
       "",
       {},
       false,
       true},
      {"another file, every open and lookup failing",
       fileNamed("short.txt", N::Other),
       false,
       "",
       {},
       false,
       true,
       true},
      {"another file, a help run whose lookup fails",
       fileNamed("short.txt", N::Other),
       false,
       "--help",
       {},
       false,
       false,
       true},
      // No name: the fallback, by identity or by the length standard output has when it decides.
      {"no name, a hard link", fileNamed("link.sve", N::Unknown), false},
      {"no name, another file of the save's length", fileNamed("out.txt", N::Unknown), false},
      {"no name, another file of another length", fileNamed("short.txt", N::Unknown), true},
      {"no name, the save's length by the time the open decides",
       fileNamed("short.txt", N::Unknown), false, "", fileNamed("out.txt", N::Unknown)},
      {"no name, a help run onto another file of the save's length",
       fileNamed("out.txt", N::Unknown), false, "--help"},
      {"no name, a help run onto a shorter file", fileNamed("short.txt", N::Unknown), true,
       "--help"},
      // Only the index told (Wine's answer for a Unix file): any file of that index is the save.
      {"no device, the save's index", indexOf("link.sve", 3, Device::Untold), false},
      {"no device, the save's index, a help run", indexOf("link.sve", 3, Device::Untold), false,
       "--help"},
      {"no device, another file's index", indexOf("short.txt", 3, Device::Untold), true},
      {"the save's index on another device", indexOf("link.sve", 3, Device::Other), true},
      // A kind that could not be told is asked again when the hold decides.
      {"untold, then another named file", untold, true, "", fileNamed("short.txt", N::Other)},
      {"untold, then named like the save", untold, false, "", fileNamed("short.txt", N::Save)},
      {"untold, then a pipe", untold, true, "",
       [](const MemoryFileSystem&) { return OutputFile{}; }},
      {"untold, still untold", untold, false, "", untold},
      {"untold, still untold, a help run", untold, false, "--help", untold},
  };
  // The same run as a pipe sees it, with what it leaves in the save.
  const auto runOnto = [&](const Case& c, bool asPipe) {
    fresh();
    if (!c.noSave) {
      files->put(kSave, save);
      files->link(kSave, "link.sve");
    }
    files->put("out.txt", sameLength);
    files->put("short.txt", shorter);
    if (c.opensFail) {
      for (int occurrence = 1; occurrence <= 8; ++occurrence) {
        files->inject(
            {.action = A::Open, .occurrence = occurrence, .error = ErrorNumber::TooManyFiles});
      }
    }
    if (c.lookUpsFail) {
      files->lookUpFailure = ErrorNumber::PathFileAccessError;
    }
    console.file = asPipe ? OutputFile{} : c.output(*files);
    if (c.later && !asPipe) {
      console.fileLater = c.later(*files);
    }
    const std::vector<std::string> words =
        c.argument.empty() ? std::vector<std::string>{} : std::vector{c.argument};
    const std::vector<const char*> arguments = argumentsOf(words);
    return runTarnwick(*files, console, console, *interruptions,
                       {arguments, Platform::Linux, {}, files.get()});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExitStatus pipeStatus = runOnto(c, true);
    const std::string pipeText = console.output;
    const std::optional<Bytes> pipeSave = files->contents(kSave);
    ASSERT_FALSE(pipeText.empty());
    EXPECT_EQ(runOnto(c, false), pipeStatus);
    EXPECT_EQ(console.output, c.arrives ? pipeText : "");
    EXPECT_EQ(files->contents(kSave), pipeSave);
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

// The save reached as standard output through another view of its folder, where no name is learnt:
// only the length tells, and another run that patches the short save between the run's look at
// the save and its look at standard output lengthens both. The two lengths are compared only as
// they stood at one moment, so no text goes in, by a patch run or a help run. A file of another
// length still gets the text, whatever happens to the save meanwhile.
TEST_F(RunTest, ALengthThatChangesBetweenTheLooksLeavesNoTextInTheSave) {
  // Standard output as the view shows it: the save's bytes under an identity of the view's own,
  // or another file; `between` runs before the console's first look after the start.
  struct Viewed final : StandardOutput {
    Viewed(MemoryFileSystem& held, std::string shown) : files(held), file(std::move(shown)) {}
    void put(std::string_view bytes) override { text += bytes; }
    OutputFile describe() override {
      if (++describes == 2 && between) {
        between();
      }
      FileIdentity identity = files.identityOf(file);
      identity.device += 1;
      return {OutputFile::Kind::File, identity,
              static_cast<std::int64_t>(files.contents(file)->size()), OutputName::Unknown};
    }
    std::string_view plainLineEnd() override { return "\n"; }
    MemoryFileSystem& files;
    std::string file;
    std::function<void()> between;
    std::string text;
    int describes = 0;
  };
  const Bytes shortSave = TestSave::patchable().resize(300).bytes();
  struct Case {
    std::string name;
    std::string output;  // the file that standard output is
    std::string argument;
    bool anotherRunBetween;
    bool arrives;
  };
  for (const Case& c : {
           Case{"the save, a patch run", kSave, "", false, false},
           Case{"the save, patched by another run between the looks", kSave, "", true, false},
           Case{"the save, a help run", kSave, "--help", false, false},
           Case{"the save, patched between a help run's looks", kSave, "--help", true, false},
           Case{"another file, the save patched between", "out.txt", "", true, true},
           Case{"another file, a help run, the save patched between", "out.txt", "--help", true,
                true},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    files->put(kSave, shortSave);
    files->put("out.txt", Bytes(5, 'x'));
    Viewed output(*files, c.output);
    if (c.anotherRunBetween) {
      output.between = [&] { files->overwrite(kSave, patched(shortSave, 0)); };
    }
    const std::vector<std::string> words =
        c.argument.empty() ? std::vector<std::string>{} : std::vector{c.argument};
    const std::vector<const char*> arguments = argumentsOf(words);
    runTarnwick(*files, console, output, *interruptions,
                {arguments, Platform::Linux, {}, files.get()});
    EXPECT_EQ(output.text.empty(), !c.arrives) << output.text;
    EXPECT_GE(output.describes, c.anotherRunBetween ? 2 : 1);
    EXPECT_EQ(files->openHandleCount(), 0);
  }
}

// The file that the save's name leads to (a symbolic link's target) as its platform names it for
// the open's handle: standard output of that name, under another identity (another view), is the
// save, for a patch run and a help run; one of another name gets the text.
TEST_F(RunTest, StandardOutputNamedLikeTheFileTheSavesOpenReachedGetsNoText) {
  struct Case {
    std::string name;
    std::string ownName;
    std::string argument;
    bool arrives;
  };
  for (const Case& c : {Case{"named like the target", "slot3.sve", "", false},
                        Case{"in another letter case", "SLOT3.SVE", "", false},
                        Case{"a help run", "Slot3.sve", "--help", false},
                        Case{"another name", "slot4.sve", "", true},
                        Case{"another name, a help run", "out.txt", "--help", true}}) {
    SCOPED_TRACE(c.name);
    fresh();
    files->put(kSave, TestSave::patchable().bytes());
    files->setFinalName(kSave, "slot3.sve");
    FileIdentity view = files->identityOf(kSave);
    view.device += 1;
    console.file = OutputFile{OutputFile::Kind::File, view,  50,
                              OutputName::Other,      false, FinalName(c.ownName)};
    const std::vector<std::string> words =
        c.argument.empty() ? std::vector<std::string>{} : std::vector{c.argument};
    const std::vector<const char*> arguments = argumentsOf(words);
    runTarnwick(*files, console, console, *interruptions,
                {arguments, Platform::Linux, {}, files.get()});
    EXPECT_EQ(console.output.empty(), !c.arrives) << console.output;
  }
}

// The save's name is looked up for the hold only where nothing else showed it the save's file:
// once, at the end of a run that opened nothing while its text was held, and never again after a
// lookup that an open's failure made, whatever that lookup found.
TEST_F(RunTest, AHeldRunLooksTheSaveUpOnceAtTheEndOnlyWhereNothingShowedItTheSave) {
  const OutputFile otherFile{OutputFile::Kind::File, {9, 9}, 3, OutputName::Other};
  const OutputFile namedLikeTheSave{OutputFile::Kind::File, {9, 9}, 3, OutputName::Save};
  struct Case {
    std::string name;
    OutputFile output;
    std::vector<std::string> arguments;
    bool save = true;
    bool everyOpenAndLookupFails = false;
    int lookUps;
  };
  for (const Case& c : {
           Case{"a help run onto another file", otherFile, {"--help"}, true, false, 1},
           Case{"a refusal onto another file", otherFile, {"-v"}, true, false, 1},
           Case{"a help run onto a pipe", OutputFile{}, {"--help"}, true, false, 0},
           Case{"a help run onto a file named like the save",
                namedLikeTheSave,
                {"--help"},
                true,
                false,
                0},
           Case{"a patch onto another file", otherFile, {}, true, false, 0},
           Case{"no save, onto another file", otherFile, {}, false, false, 1},
           Case{"every open and lookup failing", otherFile, {}, true, true, 2},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    if (c.save) {
      files->put(kSave, TestSave::patchable().bytes());
    }
    if (c.everyOpenAndLookupFails) {
      for (int occurrence = 1; occurrence <= 8; ++occurrence) {
        files->inject(
            {.action = A::Open, .occurrence = occurrence, .error = ErrorNumber::TooManyFiles});
      }
      files->lookUpFailure = ErrorNumber::PathFileAccessError;
    }
    console.file = c.output;
    const std::vector<const char*> arguments = argumentsOf(c.arguments);
    static_cast<void>(runTarnwick(*files, console, console, *interruptions,
                                  {arguments, Platform::Linux, {}, files.get()}));
    EXPECT_EQ(files->lookUps, c.lookUps);
  }
}

// A rewrite in place by another program while the first writer's check re-reads the save, on a
// clock that keeps whole seconds: its times cannot show it, so the bytes that decide the patch and
// that it overwrites (the slot, the year, both units) are re-read last, after the names. A rewrite
// of a byte made before its own re-read is seen; one made after it, in the calls left before the
// write, is the window that no check can close there: the slot during the year's re-read, the slot
// or the year during the units' re-read or the look at the state, the units during the look at the
// state, the names after their own re-read.
TEST_F(RunTest, OnAWholeSecondClockTheBytesThatDecideThePatchAreReadLast) {
  const TestSave save = TestSave::patchable();
  const FileFault unchangedRead{.action = A::Read, .on = R::UnitWriter};
  const auto at = [&](std::int64_t offset) {
    FileFault where = unchangedRead;
    where.at = offset;
    return where;
  };
  enum class Change { Year, YearAndUnit1, Slot, Leader };
  struct Case {
    std::string name;
    FileFault before;  // the change comes just before this action
    Change change;
    bool seen;
  };
  for (const Case& c : {
           Case{"at the people re-read, the year", at(kPeople), Change::Year, true},
           Case{"at the leader re-read, the year", at(kLeader), Change::Year, true},
           Case{"at the slot re-read, the year", at(kSlot), Change::Year, true},
           Case{"at the year re-read, the year", at(kYear), Change::Year, true},
           Case{"at the units' re-read, the year and unit 1", at(kUnit0), Change::YearAndUnit1,
                true},
           Case{"at the units' re-read, the year alone", at(kUnit0), Change::Year, false},
           Case{"at the look at the state, the year and unit 1", kUnchangedCheckState,
                Change::YearAndUnit1, false},
           Case{"at the slot re-read, the slot", at(kSlot), Change::Slot, true},
           Case{"at the year re-read, the slot", at(kYear), Change::Slot, false},
           Case{"at the leader re-read, the leader", at(kLeader), Change::Leader, true},
           Case{"at the slot re-read, the leader", at(kSlot), Change::Leader, false},
       }) {
    SCOPED_TRACE(c.name);
    fresh();
    Bytes other = save.bytes();
    switch (c.change) {
      case Change::YearAndUnit1:
        other[testing::unitOffset(0, 1)] ^= 0x40;
        [[fallthrough]];
      case Change::Year:
        other[testing::kYearOffset] ^= 0x01;
        break;
      case Change::Slot:
        other[testing::kSlotOffset + 1] ^= 0x40;
        break;
      case Change::Leader:
        other[testing::leaderOffset(0)] ^= 0x01;
        break;
    }
    files->changeBefore(c.before, [&] { files->overwriteWithinTick(kSave, other); });
    if (c.seen) {
      EXPECT_EQ(run(save), ExitStatus::Failure);
      EXPECT_EQ(console.output, testing::failureAfterSummary("Path/File access error",
                                                             "duplicateSettler/check-unchanged"));
      EXPECT_EQ(after(), other);
      EXPECT_FALSE(wroteOrTruncated());
      continue;
    }
    // The window: the other program's save gets the patch that was meant for the run's.
    EXPECT_EQ(run(save), ExitStatus::Success);
    Bytes overwritten = patched(other, 0);
    EXPECT_EQ(after(), overwritten);
  }
}

}  // namespace
}  // namespace tarnwick
