// The DOS layer and its entry, built for the test machine and run against a DOS machine in memory
// (machine.h): what DOSBox cannot show, as it has one way only to the system file table (no INT 2Fh
// 1220h, a stand-in entry), one DOS version, no network drive, no critical error and no full disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/usage.h"
#include "dos/interruptions.h"
#include "failure/error_number.h"
#include "system/console.h"
#include "tests/dos/machine.h"
#include "tests/support/test_save.h"

// The entry (main.cpp), which the start-up calls with the command tail from the PSP.
extern "C" int dosMain(const char* tail, unsigned length);

namespace tarnwick::dos {
namespace {

using tarnwick::testing::failureAfterOpening;
using tarnwick::testing::failureAfterSummary;
using tarnwick::testing::kNoFileOutput;
using tarnwick::testing::kPatchableSummary;
using tarnwick::testing::TestSave;
using testing::Bytes;
using testing::Call;
using testing::Device;
using testing::DiskFile;
using testing::DosMachine;
using testing::Fault;
using testing::kEveryCall;
using testing::kFail;
using testing::Routine;

const Bytes kSave = TestSave::patchable().bytes();
const Bytes kPatched = tarnwick::testing::patched(kSave, 0);
const std::string kPatchText = kPatchableSummary + "\r\n";
// What standard output's file held before the run wrote on at its end.
const std::string kEarlier = "earlier text\r\n";

constexpr int kFailureStatus = 255;

std::string textOf(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

Bytes bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

Bytes joined(Bytes first, const std::string& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

DiskFile saveFile() {
  return {.name = "CIVIL0.SVE", .data = kSave};
}

// A CIVIL0.SVE in another folder, as the output of `TARNWICK >> \OTHER\CIVIL0.SVE`.
DiskFile otherSaveName() {
  return {.name = "CIVIL0.SVE",
          .data = bytesOf(kEarlier),
          .inCurrentDirectory = false,
          .directorySector = 0x2A00};
}

// The tool as COMMAND.COM starts it, with the command tail as typed after its name; DOS then
// closes what it left open.
int runTool(DosMachine& dos, std::string_view tail = "") {
  const int status = dosMain(tail.data(), static_cast<unsigned>(tail.size()));
  dos.endProgram();
  return status;
}

bool sameAddress(FarAddress a, FarAddress b) {
  return a.offset == b.offset && a.segment == b.segment;
}

// The usage lines as the core writes them, each ended as DOS ends a line.
std::string usageText() {
  class Lines final : public Console {
   public:
    std::string text;
    void write(std::string_view /*text*/) override { ADD_FAILURE() << "usage text not plain"; }
    void writeLineEnd() override { ADD_FAILURE() << "usage line end not plain"; }
    void writePlainLine(std::string_view line) override {
      text += line;
      text += "\r\n";
    }
    bool inputIsConsole() override { return false; }
    bool outputIsConsole() override { return false; }
    int width() override { return 80; }
    void placeCursorAtColumn(int /*column*/) override {}
    void waitForKey() override {}
  } lines;
  writeUsage(lines, Platform::Dos, "More in README.TXT, beside TARNWICK.COM");
  return lines.text;
}

// --- standard output onto the save ---

// What the tool writes for a command tail, onto a file that is not the save.
std::string textFor(std::string_view tail) {
  DosMachine dos;
  dos.addFile(saveFile());
  DiskFile& output = dos.addFile({.name = "OUT.TXT"});
  dos.redirectOutput(output, false);
  runTool(dos, tail);
  return textOf(output.contents());
}

// `TARNWICK >> CIVIL0.SVE`: standard output's system file table entry names its file, and a file
// named like the save, in any folder, on any drive, gets no text from the start; a file of
// another name gets all of it, by `>` and by `>>`.
TEST(DosHostEntry, StandardOutputNamedLikeTheSaveGetsNoTextAndAnyOtherNameAllOfIt) {
  struct Row {
    const char* what;
    std::optional<DiskFile> output;  // nothing: the save itself
    bool append;
    bool getsText;
  };
  DiskFile otherDrive = otherSaveName();
  otherDrive.drive = 3;
  otherDrive.directorySector = saveFile().directorySector;
  const DiskFile otherName{.name = "OUT.TXT", .data = bytesOf(kEarlier)};
  const DiskFile likeTheSave{.name = "CIVIL0.SV", .data = bytesOf(kEarlier)};
  const std::vector<Row> rows{
      {"the save itself", std::nullopt, true, false},
      {"CIVIL0.SVE in another folder", otherSaveName(), true, false},
      {"CIVIL0.SVE at the same place on drive D:", otherDrive, true, false},
      {"a file of another name, >>", otherName, true, true},
      {"a file of another name, >", otherName, false, true},
      {"CIVIL0.SV, a name that the save's begins with, >>", likeTheSave, true, true},
  };
  for (const Row& row : rows) {
    DosMachine dos;
    DiskFile& save = dos.addFile(saveFile());
    DiskFile& output = row.output ? dos.addFile(*row.output) : save;
    dos.redirectOutput(output, row.append);
    EXPECT_EQ(runTool(dos), 0) << row.what;
    EXPECT_EQ(save.contents(), kPatched) << row.what;
    if (row.output) {
      const std::string before = row.append ? kEarlier : "";
      EXPECT_EQ(textOf(output.contents()), row.getsText ? before + kPatchText : before) << row.what;
    }
  }
}

// The entry is found through INT 2Fh 1220h, or where that is not answered (DOSBox) through the job
// file table that the PSP points to, then 1216h; DOSBox's stand-in entry carries the name. Then
// `TARNWICK >> CIVIL0.SVE` leaves the save exactly patched, and a help, version or refused run
// leaves it as it was. Where DOS shows no entry, the text goes on into the save after the patch,
// as it always did.
TEST(DosHostEntry, WhereAnEntryNamesTheSaveNoRunWritesTextIntoIt) {
  struct Way {
    const char* what;
    DosVersion version;
    bool answersJobFileTable;
    bool realEntries;
    FarAddress jobFileTableAt;
    bool kept;  // the text kept out of the save
  };
  constexpr FarAddress kInPsp{0x18, DosMachine::kProgramSegment};
  constexpr FarAddress kMoved{0x0240, 0x2000};
  const std::vector<Way> ways{
      {"DOS 6.22", {6, 22}, true, true, kInPsp, true},
      {"DOS 4.0", {4, 0}, true, true, kInPsp, true},
      {"DOS 3.30", {3, 30}, true, true, kInPsp, true},
      {"DOS 3.0, the name a byte later", {3, 0}, true, true, kInPsp, true},
      {"DOSBox: no answer to 1220h, the PSP's table", {5, 0}, false, false, kInPsp, true},
      {"no answer to 1220h, a real entry", {5, 0}, false, true, kInPsp, true},
      {"1220h answered, a stand-in entry", {5, 0}, true, false, kInPsp, true},
      {"no answer to 1220h, the table moved by 67h", {5, 0}, false, true, kMoved, true},
      {"DOS 2.11: no table calls", {2, 11}, false, true, {0, 0}, false},
      {"an OS/2 DOS session", {20, 30}, true, true, kInPsp, false},
      {"no answer to 1220h and no pointer in the PSP", {5, 0}, false, true, {0, 0}, false},
  };
  struct Tail {
    std::string_view tail;
    bool patches;
    int status;
  };
  const std::vector<Tail> tails{
      {"", true, 0},
      {" /?", false, 0},
      {" --version", false, 0},
      {" X /?", false, 0},
      {" -v", false, kFailureStatus},
      {" /x", false, kFailureStatus},
      {" NOTES.TXT", false, kFailureStatus},
      {" X", false, kFailureStatus},
      {" CIVIL0.SVE", true, 0},
  };
  for (const Way& way : ways) {
    for (const Tail& tail : tails) {
      if (!way.kept && !tail.patches) {
        continue;  // the exception, shown by the patch runs
      }
      SCOPED_TRACE(std::string(way.what) + ", tail \"" + std::string(tail.tail) + "\"");
      const std::string text = textFor(tail.tail);
      ASSERT_FALSE(text.empty());
      DosMachine dos;
      dos.version = way.version;
      dos.answersJobFileTable = way.answersJobFileTable;
      dos.realFileTableEntries = way.realEntries;
      dos.jobFileTableAt = way.jobFileTableAt;
      DiskFile& save = dos.addFile(saveFile());
      dos.addFile({.name = "OUT.TXT", .data = bytesOf(kEarlier)});
      dos.redirectOutput(save, true);
      EXPECT_EQ(runTool(dos, tail.tail), tail.status);
      const Bytes wanted = tail.patches ? kPatched : kSave;
      EXPECT_EQ(save.contents(), way.kept ? wanted : joined(wanted, text));
    }
  }
}

// A network redirector's entry is believed only where it names the save: a name it left from an
// earlier file cannot say that standard output is another file, and the text goes on as where DOS
// shows no entry.
TEST(DosHostEntry, ARedirectorsEntryKeepsTheTextOutOnlyWhenItNamesTheSave) {
  struct Row {
    const char* what;
    std::optional<std::string> name;
    bool kept;
  };
  const std::vector<Row> rows{
      {"the save's name", std::nullopt, true},
      {"an earlier file's name", "OUT     TXT", false},
  };
  for (const Row& row : rows) {
    DosMachine dos;
    dos.remoteOutput = true;
    dos.redirectorName = row.name;
    DiskFile& save = dos.addFile(saveFile());
    dos.redirectOutput(save, true);
    EXPECT_EQ(runTool(dos), 0) << row.what;
    EXPECT_EQ(save.contents(), row.kept ? kPatched : joined(kPatched, kPatchText)) << row.what;
  }
}

// Standard output named otherwise gets the whole report whatever the opens of the save answer,
// and one named like the save, in another folder, none of it.
TEST(DosHostEntry, AReportArrivesWholeWhateverTheOpenOfTheSaveAnswers) {
  struct Row {
    const char* what;
    std::optional<DiskFile> inFolder;
    std::optional<Fault> fault;
    std::optional<ErrorNumber> error;  // nothing: the save is missing
  };
  const DiskFile directory{.name = "CIVIL0.SVE", .isDirectory = true};
  const std::vector<Row> rows{
      {"no file of the name: error 2", std::nullopt, std::nullopt, std::nullopt},
      {"a directory of the name: error 5", directory, std::nullopt,
       ErrorNumber::PathFileAccessError},
      {"path not found: error 3", saveFile(),
       Fault{.call = Call::Open, .code = 3, .times = kEveryCall}, ErrorNumber::PathNotFound},
      {"too many open files: error 4", saveFile(),
       Fault{.call = Call::Open, .code = 4, .times = kEveryCall}, ErrorNumber::TooManyFiles},
      {"a sharing violation: error 32", saveFile(),
       Fault{.call = Call::Open, .code = 32, .times = kEveryCall}, ErrorNumber::PermissionDenied},
      {"drive not ready, failed on INT 24h: error 83", saveFile(),
       Fault{.call = Call::Open, .code = 83, .extended = 21, .critical = 2, .times = kEveryCall},
       ErrorNumber::DiskNotReady},
  };
  for (const Row& row : rows) {
    for (const bool namedLikeTheSave : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (namedLikeTheSave ? ", into \\OTHER\\CIVIL0.SVE" : ""));
      DosMachine dos;
      if (row.inFolder) {
        dos.addFile(*row.inFolder);
      }
      if (row.fault) {
        dos.faults.push_back(*row.fault);
      }
      DiskFile& output =
          dos.addFile(namedLikeTheSave ? otherSaveName()
                                       : DiskFile{.name = "OUT.TXT", .data = bytesOf(kEarlier)});
      dos.redirectOutput(output, true);
      EXPECT_EQ(runTool(dos), row.error ? kFailureStatus : 0);
      const std::string text = textOf(output.contents());
      if (namedLikeTheSave) {
        EXPECT_EQ(text, kEarlier);
      } else if (!row.error) {
        EXPECT_EQ(text, kEarlier + kNoFileOutput);
      } else {
        // The second try of the existence test fails as the first did.
        EXPECT_EQ(text, kEarlier + failureAfterOpening(messageOf(*row.error), "1000 of ",
                                                       "trap/repeated-open"));
      }
    }
  }
}

// --- critical errors ---

// The run's hooks: Ctrl+Break and Ctrl+C to the routine that does nothing, critical errors to the
// one that records DOS's code and answers "fail", so that DOS never asks "Abort, Retry, Fail?";
// every vector back when the run ends, or when a fault's way out calls restoreInterrupts.
TEST(DosHostInterrupts, TheCriticalErrorVectorGetsTheRoutineThatAnswersFail) {
  constexpr std::array<std::uint8_t, 3> kHooked{0x1B, 0x23, 0x24};
  DosMachine dos;
  {
    const RunInterrupts interrupts;
    EXPECT_EQ(dos.routineAt(0x1B), Routine::Ignore);
    EXPECT_EQ(dos.routineAt(0x23), Routine::Ignore);
    EXPECT_EQ(dos.routineAt(0x24), Routine::CriticalError);
    struct Raised {
      std::uint8_t drive;
      std::uint8_t code;
      bool writing;
    };
    for (const Raised raised :
         {Raised{0, 0, true}, Raised{0, 2, false}, Raised{2, 2, false}, Raised{1, 12, true}}) {
      clearCriticalError();
      EXPECT_EQ(criticalErrorCode(), -1);
      EXPECT_EQ(dos.raiseCriticalError(raised.drive, raised.code, raised.writing), kFail)
          << "drive " << int{raised.drive} << ", code " << int{raised.code};
      EXPECT_EQ(criticalErrorCode(), raised.code) << "drive " << int{raised.drive};
    }
    ASSERT_EQ(dosBeforeFatalExit, &restoreInterrupts);
    dosBeforeFatalExit();
    for (const std::uint8_t vector : kHooked) {
      EXPECT_TRUE(sameAddress(dos.vector(vector), dos.vectorAtStart(vector))) << int{vector};
    }
  }
  for (const std::uint8_t vector : kHooked) {
    EXPECT_TRUE(sameAddress(dos.vector(vector), dos.vectorAtStart(vector))) << int{vector};
  }
}

// A call that fails with 83 ("fail on INT 24h"), or any failure while the critical-error routine
// recorded a code, is reported as INT 21h 59h names it, or by the routine's code where 59h names
// only the "fail"; any other failure by its own code.
TEST(DosHostEntry, AFailureBehindACriticalErrorIsReportedAsTheDeviceGaveIt) {
  struct Row {
    const char* what;
    Fault fault;
    ErrorNumber error;
  };
  const std::vector<Row> rows{
      {"not ready, 59h naming it",
       {.call = Call::Read, .code = 83, .extended = 21, .critical = 2},
       ErrorNumber::DiskNotReady},
      {"not ready, 59h naming only the fail",
       {.call = Call::Read, .code = 83, .extended = 83, .critical = 2},
       ErrorNumber::DiskNotReady},
      {"83 with no INT 24h, 59h naming a read fault",
       {.call = Call::Read, .code = 83, .extended = 30},
       ErrorNumber::DeviceIoError},
      {"a CRC error, the call giving another code than 83",
       {.call = Call::Read, .code = 5, .extended = 23, .critical = 4},
       ErrorNumber::DeviceIoError},
      {"a lock violation, no critical error",
       {.call = Call::Read, .code = 33},
       ErrorNumber::PermissionDenied},
  };
  for (const Row& row : rows) {
    DosMachine dos;
    dos.faults.push_back(row.fault);
    DiskFile& save = dos.addFile(saveFile());
    DiskFile& output = dos.addFile({.name = "OUT.TXT"});
    dos.redirectOutput(output, false);
    EXPECT_EQ(runTool(dos), kFailureStatus) << row.what;
    EXPECT_EQ(textOf(output.contents()),
              failureAfterOpening(messageOf(row.error), "No line number in ",
                                  "showSummary/read-game-year"))
        << row.what;
    EXPECT_EQ(save.contents(), kSave) << row.what;
    EXPECT_EQ(dos.criticalErrorsRaised(), row.fault.critical ? 1 : 0) << row.what;
  }
}

// A write-protected disk fails the first write on INT 24h; the save is put back as it was.
TEST(DosHostEntry, AWriteProtectedDiskEndsThePatchWithPermissionDenied) {
  DosMachine dos;
  dos.faults.push_back({.call = Call::Write, .code = 83, .extended = 19, .critical = 0});
  DiskFile& save = dos.addFile(saveFile());
  DiskFile& output = dos.addFile({.name = "OUT.TXT"});
  dos.redirectOutput(output, false);
  EXPECT_EQ(runTool(dos), kFailureStatus);
  EXPECT_EQ(textOf(output.contents()), failureAfterSummary(messageOf(ErrorNumber::PermissionDenied),
                                                           "duplicateSettler/write-unit-0"));
  EXPECT_EQ(save.contents(), kSave);
  EXPECT_EQ(dos.criticalErrorsRaised(), 1);
}

// --- device errors in the save's other calls ---

// A drive that stops being ready (INT 24h, then "fail") in each call of the save that is not its
// open: the state that the WordView's open and the unchanged check take (the seek to the end, the
// date and time), a read's seek, a writer's seek and close, and in the rollback after a failed
// write of unit 1 the truncation, its seek and the write-back's seek. Each is reported at its
// step as the device gave it; the save is as it was, or, where putting it back failed too, the
// report says so and the next run finishes the patch.
TEST(DosHostEntry, ADeviceErrorInAnyCallOfTheSaveIsReportedAtItsStep) {
  const auto notReady = [](Call call, int nth, int times = 1) {
    return Fault{
        .call = call, .code = 83, .extended = 21, .critical = 2, .nth = nth, .times = times};
  };
  const std::string_view message = messageOf(ErrorNumber::DiskNotReady);
  const std::string notPutBack =
      "The save was not put back: run tarnwick again to finish the patch.\r\n";
  struct Row {
    const char* what;
    std::vector<Fault> faults;
    std::string text;
    bool putBack;
    Bytes save = kSave;
  };
  // A save that the patch lengthens: the run's own handle keeps the length it opened with.
  const Bytes shortSave = TestSave::patchable().resize(300).bytes();
  const std::vector<Row> rows{
      {"the WordView open's date and time",
       {notReady(Call::DateTime, 1)},
       failureAfterOpening(message, "No line number in ", "run/open-word-view"),
       true},
      {"the WordView open's seek to the end",
       {notReady(Call::Seek, 1)},
       failureAfterOpening(message, "No line number in ", "run/open-word-view"),
       true},
      {"the year's read's seek",
       {notReady(Call::Seek, 2)},
       failureAfterOpening(message, "No line number in ", "showSummary/read-game-year"),
       true},
      {"the unchanged check's date and time",
       {notReady(Call::DateTime, 4)},
       failureAfterSummary(message, "duplicateSettler/check-unchanged"),
       true},
      {"unit 1's write's seek",
       {notReady(Call::Seek, 26)},
       failureAfterSummary(message, "duplicateSettler/write-unit-1"),
       true},
      {"unit 0's writer's close",
       {notReady(Call::Close, 2)},
       failureAfterSummary(message, "duplicateSettler/close-unit-0"),
       true},
      {"unit 1's writer's close",
       {notReady(Call::Close, 3)},
       failureAfterSummary(message, "duplicateSettler/close-unit-1"),
       true},
      {"unit 1's write, then the truncation",
       {notReady(Call::Write, 2, 2)},
       failureAfterSummary(message, "duplicateSettler/write-unit-1") + notPutBack,
       false},
      {"unit 1's write, then the truncation's seek",
       {notReady(Call::Write, 2), notReady(Call::Seek, 27)},
       failureAfterSummary(message, "duplicateSettler/write-unit-1") + notPutBack,
       false},
      {"a short save: unit 1's write, then the truncation",
       {notReady(Call::Write, 2, 2)},
       failureAfterSummary(message, "duplicateSettler/write-unit-1") + notPutBack,
       false,
       shortSave},
      {"unit 1's write, then the write-back's seek",
       {notReady(Call::Write, 2), notReady(Call::Seek, 28)},
       failureAfterSummary(message, "duplicateSettler/write-unit-1") + notPutBack,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes left;
    {
      DosMachine dos;
      dos.faults = row.faults;
      DiskFile& save = dos.addFile({.name = "CIVIL0.SVE", .data = row.save});
      DiskFile& output = dos.addFile({.name = "OUT.TXT", .drive = 3});
      dos.redirectOutput(output, false);
      EXPECT_EQ(runTool(dos), kFailureStatus);
      EXPECT_EQ(textOf(output.contents()), row.text);
      int failing = 0;
      for (const Fault& fault : row.faults) {
        failing += fault.times;
      }
      EXPECT_EQ(dos.criticalErrorsRaised(), failing);
      left = save.contents();
    }
    EXPECT_EQ(left == row.save, row.putBack);
    // The next run, on a drive that is ready again, patches the save as it was left.
    DosMachine dos;
    DiskFile& save = dos.addFile({.name = "CIVIL0.SVE", .data = left});
    DiskFile& output = dos.addFile({.name = "OUT.TXT", .drive = 3});
    dos.redirectOutput(output, false);
    EXPECT_EQ(runTool(dos), 0);
    EXPECT_EQ(textOf(output.contents()), kPatchText);
    EXPECT_EQ(save.contents(), tarnwick::testing::patched(row.save, 0));
  }
}

// --- a full disk ---

// A short save that the patch lengthens, on a drive with too little room: the write is taken
// short, the run ends with "Disk full" and the save keeps its length. Standard output goes to
// another drive, which has room.
TEST(DosHostEntry, AFullDiskEndsThePatchWithDiskFullAndTheSaveAsItWas) {
  const Bytes shortSave = TestSave::patchable().resize(300).bytes();
  const std::size_t unit0 = tarnwick::testing::unitOffset(0, 0);
  const std::size_t needed = unit0 + 24 - shortSave.size();
  struct Row {
    std::size_t free;
    const char* failing;  // the step, or nothing for a patch
  };
  const std::vector<Row> rows{
      {0, "duplicateSettler/write-unit-0"},
      {unit0 - shortSave.size() + 4, "duplicateSettler/write-unit-0"},  // 4 bytes of unit 0
      {needed - 12, "duplicateSettler/write-unit-1"},
      {needed - 1, "duplicateSettler/write-unit-1"},
      {needed, nullptr},
  };
  for (const Row& row : rows) {
    DosMachine dos;
    DiskFile& save = dos.addFile({.name = "CIVIL0.SVE", .data = shortSave});
    DiskFile& output = dos.addFile({.name = "OUT.TXT", .drive = 3});
    dos.redirectOutput(output, false);
    dos.freeBytes.at(save.drive) = row.free;
    if (row.failing == nullptr) {
      EXPECT_EQ(runTool(dos), 0);
      EXPECT_EQ(textOf(output.contents()), kPatchText);
      EXPECT_EQ(save.contents(), tarnwick::testing::patched(shortSave, 0));
      continue;
    }
    EXPECT_EQ(runTool(dos), kFailureStatus) << row.free << " bytes free";
    EXPECT_EQ(textOf(output.contents()),
              failureAfterSummary(messageOf(ErrorNumber::DiskFull), row.failing))
        << row.free << " bytes free";
    EXPECT_EQ(save.contents(), shortSave) << row.free << " bytes free";
  }
}

// --- the commit ---

// After both records, the save's data is committed (INT 21h 68h) where DOS has the call, from 3.3
// on; before, the close at the run's end commits it. A failed commit ends the run at the flush,
// the records left as written; a DOS that does not know the call has nothing else to be asked.
TEST(DosHostEntry, ThePatchIsCommittedWhereDosCanAndAFailedCommitIsReported) {
  const std::string mayBeLost =
      "The patch may not be on the disk: run tarnwick again to finish it.\r\n";
  struct Row {
    const char* name;
    DosVersion version;
    std::optional<Fault> fault;
    int commits;
    std::string text;
  };
  const std::vector<Row> rows{
      {"DOS 6.22", {6, 22}, std::nullopt, 1, kPatchText},
      {"DOS 3.30", {3, 30}, std::nullopt, 1, kPatchText},
      {"DOS 3.20, no commit call", {3, 20}, std::nullopt, 0, kPatchText},
      {"an unknown function", {5, 0}, Fault{.call = Call::Commit, .code = 1}, 1, kPatchText},
      {"a write fault",
       {6, 22},
       Fault{.call = Call::Commit, .code = 29},
       1,
       failureAfterSummary(messageOf(ErrorNumber::DeviceFault), "duplicateSettler/flush") +
           mayBeLost},
      {"a critical error",
       {6, 22},
       Fault{.call = Call::Commit, .code = 83, .extended = 21, .critical = 2},
       1,
       failureAfterSummary(messageOf(ErrorNumber::DiskNotReady), "duplicateSettler/flush") +
           mayBeLost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DosMachine dos;
    dos.version = row.version;
    if (row.fault) {
      dos.faults.push_back(*row.fault);
    }
    DiskFile& save = dos.addFile(saveFile());
    DiskFile& output = dos.addFile({.name = "OUT.TXT"});
    dos.redirectOutput(output, false);
    EXPECT_EQ(runTool(dos), row.text == kPatchText ? 0 : kFailureStatus);
    EXPECT_EQ(textOf(output.contents()), row.text);
    EXPECT_EQ(save.contents(), kPatched);
    EXPECT_EQ(dos.commits(), row.commits);
  }
}

// --- the command tail ---

// The command tail's words stand between blanks and tabs: a help spelling among them answers, an
// option or a file refuses and opens nothing, and other words patch as no words do.
// A save given by its own name, with standard output appended to that same file: the open of the
// save reaches a file whose table entry names it as standard output's does, so no text goes into
// it, for a run and a dry run; into another file the whole text arrives.
TEST(DosHostEntry, OutputIntoASaveGivenByItsNameGetsNoText) {
  for (const bool dry : {false, true}) {
    for (const bool intoTheSave : {true, false}) {
      SCOPED_TRACE(std::string(dry ? "dry run" : "run") + (intoTheSave ? ", >> CIVIL3.SVE" : ""));
      DosMachine dos;
      DiskFile& save = dos.addFile({.name = "CIVIL3.SVE", .data = kSave});
      DiskFile& other = dos.addFile({.name = "OUT.TXT"});
      dos.redirectOutput(intoTheSave ? save : other, true);
      EXPECT_EQ(runTool(dos, dry ? " /N CIVIL3.SVE" : " CIVIL3.SVE"), 0);
      EXPECT_EQ(save.contents(), dry ? kSave : kPatched);
      const std::string told = dry ? "Dry run, nothing written: a run would make unit 1 a copy of "
                                     "the settler.\r\n"
                                   : "Unit 1 was made a copy of the settler.\r\n";
      EXPECT_EQ(textOf(other.contents()), intoTheSave ? "" : kPatchText + told);
    }
  }
}

TEST(DosHostEntry, TheCommandTailsWordsStandBetweenSpacesOrTabs) {
  enum class Outcome { Usage, Patch, Refused, PathPatch, DryRun };
  struct Row {
    std::string_view tail;
    Outcome outcome;
  };
  const std::vector<Row> rows{
      {" /?", Outcome::Usage},
      {"\t/?", Outcome::Usage},
      {" \t /?", Outcome::Usage},
      {" /?\tX", Outcome::Usage},
      {"\t\t/?\t", Outcome::Usage},
      {" X\t/?", Outcome::Usage},
      {"", Outcome::Patch},
      {" \t", Outcome::Patch},
      {" X\tY", Outcome::Refused},
      {" /?X", Outcome::Refused},
      {" X -v", Outcome::Refused},
      {" notes.txt", Outcome::Refused},
      {" -v", Outcome::Refused},
      {" /x", Outcome::Refused},
      {" NOTES.TXT", Outcome::Refused},
      {" X /?", Outcome::Usage},
      {" -v /?", Outcome::Usage},
      {" OUT.TXT\t/?", Outcome::Usage},
      {" civil0.sve", Outcome::PathPatch},
      {" /N", Outcome::DryRun},
      {" \t/n ", Outcome::DryRun},
      {" -- /N", Outcome::Refused},
      {" CIVILSAVE1.SVE", Outcome::Refused},
      {" /N CIVIL0.SVE", Outcome::DryRun},
  };
  for (const Row& row : rows) {
    DosMachine dos;
    DiskFile& save = dos.addFile(saveFile());
    DiskFile& output = dos.addFile({.name = "OUT.TXT"});
    dos.redirectOutput(output, false);
    const int status = runTool(dos, row.tail);
    const std::string text = textOf(output.contents());
    switch (row.outcome) {
      case Outcome::Usage:
        EXPECT_EQ(status, 0) << row.tail;
        EXPECT_EQ(text, usageText()) << row.tail;
        break;
      case Outcome::Patch:
        EXPECT_EQ(status, 0) << row.tail;
        EXPECT_EQ(text, kPatchText) << row.tail;
        break;
      case Outcome::PathPatch:
        EXPECT_EQ(status, 0) << row.tail;
        EXPECT_EQ(text, kPatchText + "Unit 1 was made a copy of the settler.\r\n") << row.tail;
        break;
      case Outcome::DryRun:
        EXPECT_EQ(status, 0) << row.tail;
        EXPECT_EQ(text, kPatchText +
                            "Dry run, nothing written: a run would make unit 1 a copy of the "
                            "settler.\r\n")
            << row.tail;
        break;
      case Outcome::Refused:
        EXPECT_EQ(status, kFailureStatus) << row.tail;
        if (row.tail == " CIVILSAVE1.SVE") {  // refused with the reason, never cut to CIVILSAV.SVE
          EXPECT_NE(text.find("longer than a DOS name"), std::string::npos) << text;
        }
        EXPECT_TRUE(text.starts_with("tarnwick: ") && text.ends_with("See tarnwick --help.\r\n") &&
                    text.find("\r\n") < text.size() - 2 &&
                    text.find("\r\n", text.find("\r\n") + 2) == text.size() - 2)
            << row.tail << ": " << text;
        break;
    }
    const bool patches = row.outcome == Outcome::Patch || row.outcome == Outcome::PathPatch;
    EXPECT_EQ(save.contents(), patches ? kPatched : kSave) << row.tail;
  }
}

// --- the console ---

// On the console, through the BIOS: a missing save's report, then the closing prompt, which drops
// a key that was waiting and reads the one typed after; every vector back afterwards.
TEST(DosHostEntry, OnTheConsoleTheReportIsShownAndThePromptWaitsForAKey) {
  DosMachine dos;
  dos.typeAhead = {'a'};
  dos.typedLater = {'\r'};
  EXPECT_EQ(runTool(dos), 0);
  // The screen's rows, as the text's lines: it holds no CR but those before an LF.
  std::string shown;
  for (const char c : kNoFileOutput + "\r\nPress any key to return to system\r\n") {
    if (c != '\r') {
      shown += c;
    }
  }
  EXPECT_EQ(dos.screenText(), shown);
  EXPECT_TRUE(dos.typeAhead.empty());
  EXPECT_TRUE(dos.typedLater.empty());
  for (const std::uint8_t vector : {std::uint8_t{0x1B}, std::uint8_t{0x23}, std::uint8_t{0x24}}) {
    EXPECT_TRUE(sameAddress(dos.vector(vector), dos.vectorAtStart(vector))) << int{vector};
  }
}

// `TARNWICK > NUL` (or AUX, PRN): a device that is not the console takes the text as a file would,
// nothing shows on the screen, and no key is waited for after a stop or a failure, so that a batch
// file that runs the tool never hangs.
TEST(DosHostEntry, OutputToADeviceThatIsNotTheConsoleShowsNothingAndWaitsForNoKey) {
  struct Row {
    const char* what;
    Device device;
    std::optional<Bytes> save;
    int status;
    std::string text;
  };
  const Bytes slot15 = TestSave::patchable(15).bytes();
  const std::string badRecord =
      failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0");
  const std::vector<Row> rows{
      {"NUL, no save: a stop", Device::Nul, std::nullopt, 0, kNoFileOutput},
      {"NUL, slot 15: a failure", Device::Nul, slot15, kFailureStatus, badRecord},
      {"NUL, a patch", Device::Nul, kSave, 0, kPatchText},
      {"AUX, no save: a stop", Device::Aux, std::nullopt, 0, kNoFileOutput},
      {"PRN, slot 15: a failure", Device::Printer, slot15, kFailureStatus, badRecord},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DosMachine dos;
    if (row.save) {
      dos.addFile({.name = "CIVIL0.SVE", .data = *row.save});
    }
    dos.redirectOutput(row.device);
    // A key that only a wait would read, so that a wait shows without hanging.
    dos.typedLater = {'\r'};
    EXPECT_EQ(runTool(dos), row.status);
    EXPECT_EQ(dos.deviceText(), row.text);
    EXPECT_EQ(dos.screenText(), "");
    EXPECT_EQ(dos.typedLater.size(), 1U) << "the tool waited for a key";
  }
}

// `TARNWICK < NUL` or `TARNWICK < K.TXT` with the output on the screen: the text shows there, but
// standard input is no keyboard, so no prompt is shown and no key waited for; the run ends.
TEST(DosHostEntry, InputThatIsNotTheConsoleWaitsForNoKeyWhileTheScreenShowsTheText) {
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "< K.TXT" : "< NUL");
    DosMachine dos;
    if (fromFile) {
      dos.redirectInput(dos.addFile({.name = "K.TXT", .data = bytesOf("y\r\n")}));
    } else {
      dos.redirectInput(Device::Nul);
    }
    dos.typedLater = {'\r'};
    EXPECT_EQ(runTool(dos), 0);
    std::string shown;
    for (const char c : kNoFileOutput) {
      if (c != '\r') {
        shown += c;
      }
    }
    EXPECT_EQ(dos.screenText(), shown);  // no prompt after it
    EXPECT_EQ(dos.typedLater.size(), 1U) << "the tool waited for a key";
  }
}

}  // namespace
}  // namespace tarnwick::dos
