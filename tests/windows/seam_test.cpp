// The Windows layer with its calls answered by the stand-in (calls_stand_in.h): what Wine cannot
// make happen on its own. A file system without byte-range locks, a write taken short, a restore
// whose truncation fails, a flush that fails or that the file system does not know, and the
// console that is the tool's own only where it holds the tool alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "system/interruptions.h"
#include "tests/doubles/memory_console.h"
#include "tests/support/real_disk.h"
#include "tests/support/test_save.h"
#include "tests/windows/calls_stand_in.h"
#include "windows/console.h"
#include "windows/file_system.h"

namespace tarnwick::testing {
namespace {

using windows::testing::StandIn;
using windows::testing::standIn;

class NoInterruptions final : public Interruptions {
 public:
  void hold() override {}
  void release() override {}
};

const Bytes kSave = TestSave::patchable().bytes();
const std::string kNotPutBack =
    "The save was not put back: run tarnwick again to finish the patch.\r\n";
const std::string kMayBeLost =
    "The patch may not be on the disk: run tarnwick again to finish it.\r\n";

class WindowsSeamTest : public RealDiskTest<windows::WindowsFileSystem> {
 protected:
  void SetUp() override {
    RealDiskTest::SetUp();
    standIn() = StandIn{};
  }
  void TearDown() override {
    standIn() = StandIn{};
    RealDiskTest::TearDown();
  }

  struct Ended {
    ExitStatus status;
    std::string output;
  };
  Ended run() {
    MemoryConsole console;
    NoInterruptions interruptions;
    const ExitStatus status = runTarnwick(files, console, interruptions);
    return {status, console.output};
  }
};

// Each row: what the stand-in fails, how the run ends, what it shows last, and what the save holds
// then. A second run finishes each patch that the first did not.
TEST_F(WindowsSeamTest, EachFailureOfTheLayersCallsEndsAsTheRulesSay) {
  struct Row {
    std::string name;
    StandIn fails;
    ExitStatus status;
    std::string ends;
    Bytes after;
    int flushes;  // after both records, or after a restore's writes
  };
  const std::string patchRun = kPatchableSummary + "\r\n";
  const Bytes patch = patched(kSave, 0);
  Bytes unit0Only = patch;  // unit 1 as it was
  std::copy_n(kSave.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)), 12,
              unit0Only.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)));
  const auto failedAt = [](std::string_view message, std::string_view location) {
    return failureAfterSummary(message, location);
  };
  const std::vector<Row> rows{
      {"no byte-range locks: not supported",
       {.lockError = ERROR_NOT_SUPPORTED},
       ExitStatus::Success,
       patchRun,
       patch,
       1},
      {"no byte-range locks: invalid function",
       {.lockError = ERROR_INVALID_FUNCTION},
       ExitStatus::Success,
       patchRun,
       patch,
       1},
      {"another program's lock",
       {.lockError = ERROR_LOCK_VIOLATION},
       ExitStatus::Failure,
       "\r\n" + reportLine("Permission denied", "No line number in ", "run/open-word-view") +
           "\r\n",
       kSave,
       0},
      {"unit 0 taken short",
       {.nthWrite = 1, .taken = 5},
       ExitStatus::Failure,
       failedAt("Disk full", "duplicateSettler/write-unit-0"),
       kSave,
       1},
      {"unit 1 taken short",
       {.nthWrite = 2, .taken = 11},
       ExitStatus::Failure,
       failedAt("Disk full", "duplicateSettler/write-unit-1"),
       kSave,
       1},
      {"unit 1 failed, the restore's truncation too",
       {.nthWrite = 2, .writeError = ERROR_WRITE_FAULT, .truncationError = ERROR_ACCESS_DENIED},
       ExitStatus::Failure,
       failedAt("Device fault", "duplicateSettler/write-unit-1") + kNotPutBack,
       unit0Only,
       0},
      {"unit 1 failed, the restore's flush too",
       {.nthWrite = 2, .writeError = ERROR_WRITE_FAULT, .flushError = ERROR_GEN_FAILURE},
       ExitStatus::Failure,
       failedAt("Device fault", "duplicateSettler/write-unit-1") + kNotPutBack,
       kSave,
       1},
      {"the flush failed",
       {.flushError = ERROR_GEN_FAILURE},
       ExitStatus::Failure,
       failedAt("Device I/O error", "duplicateSettler/flush") + kMayBeLost,
       patch,
       1},
      {"the flush found the disk full",
       {.flushError = ERROR_DISK_FULL},
       ExitStatus::Failure,
       failedAt("Disk full", "duplicateSettler/flush") + kMayBeLost,
       patch,
       1},
      {"the flush not supported",
       {.flushError = ERROR_NOT_SUPPORTED},
       ExitStatus::Success,
       patchRun,
       patch,
       1},
      {"the flush an invalid function",
       {.flushError = ERROR_INVALID_FUNCTION},
       ExitStatus::Success,
       patchRun,
       patch,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir.write("civil0.sve", kSave);
    standIn() = row.fails;
    const Ended first = run();
    EXPECT_EQ(first.status, row.status);
    EXPECT_TRUE(first.output.ends_with(row.ends)) << first.output;
    EXPECT_EQ(dir.read("civil0.sve"), row.after);
    EXPECT_EQ(standIn().flushes, row.flushes);
    standIn() = StandIn{};
    const Ended second = run();
    EXPECT_EQ(second.status, ExitStatus::Success) << second.output;
    EXPECT_EQ(dir.read("civil0.sve"), patch);
    EXPECT_EQ(standIn().flushes, 1);
  }
}

// Explorer's console holds the tool alone and closes as it ends: only then does the run wait for a
// key. A command prompt's console holds the prompt too, and a batch file's a third process.
TEST_F(WindowsSeamTest, TheConsoleIsTheToolsOwnOnlyWhereItHoldsTheToolAlone) {
  struct Row {
    DWORD processes;
    bool consoles;
    bool closes;
  };
  for (const Row& row :
       {Row{1, true, true}, Row{2, true, false}, Row{3, true, false}, Row{1, false, false}}) {
    SCOPED_TRACE(std::to_string(row.processes) + (row.consoles ? " on a console" : " redirected"));
    standIn() = StandIn{.everyHandleAConsole = row.consoles, .consoleProcesses = row.processes};
    const windows::WindowsStandardOutput output;
    windows::WindowsConsole console(output);
    EXPECT_EQ(console.closesWithTheRun(), row.closes);
  }
}

// A file that its handle cannot give the information of (as Wine's handle on a Unix file that it
// was handed as standard output) is still told by its index and length, and by its volume where
// the handle tells that: a file of another volume with the same index is then another file, and
// only where the volume is untold may it be this one. Its name outside ASCII is another name.
TEST_F(WindowsSeamTest, AFileToldByItsIndexKeepsItsVolumeWhereTheHandleTellsIt) {
  dir.write("civil0.sve", kSave);
  const std::filesystem::path other = dir.path() / u8"kopie-\u00e9.sve";
  {
    std::ofstream copy(other, std::ios::binary);
    copy.write(reinterpret_cast<const char*>(kSave.data()),
               static_cast<std::streamsize>(kSave.size()));
  }
  for (const std::filesystem::path& path : {dir / "civil0.sve", other}) {
    SCOPED_TRACE(path.filename().string());
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Standard output as the run finds it at its start.
    const auto described = [handle] {
      HANDLE before = ::GetStdHandle(STD_OUTPUT_HANDLE);
      ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
      windows::WindowsStandardOutput output;
      const OutputFile file = output.describe();
      ::SetStdHandle(STD_OUTPUT_HANDLE, before);
      return file;
    };
    const OutputFile told = described();
    standIn().informationRefusedFor = handle;
    const OutputFile byIndex = described();
    standIn() = StandIn{};
    ::CloseHandle(handle);
    ASSERT_EQ(told.kind, OutputFile::Kind::File);
    ASSERT_EQ(byIndex.kind, OutputFile::Kind::File);
    EXPECT_EQ(byIndex.identity, told.identity);
    EXPECT_EQ(byIndex.size, told.size);
    EXPECT_FALSE(byIndex.deviceUntold);
    EXPECT_FALSE(byIndex.mayBe({told.identity.device + 1, told.identity.index}));
    EXPECT_TRUE(byIndex.mayBe(told.identity));
    EXPECT_EQ(byIndex.name, path == other ? OutputName::Other : OutputName::Save);
    EXPECT_EQ(told.name, byIndex.name);
    const std::u8string own = path.filename().u8string();
    EXPECT_EQ(byIndex.ownName.text(),
              std::string_view(reinterpret_cast<const char*>(own.data()), own.size()));
  }
}

}  // namespace
}  // namespace tarnwick::testing
