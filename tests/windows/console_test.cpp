#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/held_console.h"
#include "app/output_hold.h"
#include "app/watched_files.h"
#include "tests/support/opened_handle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/windows_files.h"
#include "windows/console.h"
#include "windows/file_system.h"

namespace tarnwick::testing {
namespace {

// The platform's file system and console as a run holds them, the hold finished at the end.
struct HeldRun {
  windows::WindowsFileSystem platform;
  windows::WindowsStandardOutput output;
  windows::WindowsConsole platformConsole{output};
  OutputHold hold{output, output.describe()};
  WatchedFiles files{platform, hold};
  HeldConsole console{platformConsole, output, hold};
  HeldRun() = default;
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  ~HeldRun() { files.finish(); }
};

// The worse case that Wine keeps a parent from causing, caused inside this process: standard
// output names a handle that was closed, and the save's open then takes that number.
TEST(WindowsConsoleTest, AStandardHandleThatNamesNoHandleStaysUnusedWhenAnOpenTakesItsNumber) {
  const TempDir dir;
  dir.write("civil0.sve", {1, 2, 3});
  // First, as a change of folder holds a handle on the new one.
  const std::filesystem::path previousFolder = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE closed = ::CreateFileW(L"closed", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(closed);
  ::SetStdHandle(STD_OUTPUT_HANDLE, closed);
  bool numberTaken = false;
  {
    HeldRun run;
    FileSystem& files = run.files;
    Console& console = run.console;
    const FileResult<FileHandle> save =
        testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None));
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    numberTaken = save && save->value == reinterpret_cast<std::intptr_t>(closed);
    console.write("Year   > ");
    console.writeLineEnd();
    if (save) {
      static_cast<void>(files.close(*save));
    }
  }
  std::filesystem::current_path(previousFolder);
  if (!numberTaken) {
    GTEST_SKIP() << "the save's open did not take the closed handle's number here";
  }
  EXPECT_EQ(dir.read("civil0.sve"), (Bytes{1, 2, 3}));
}

// What decides, when no open succeeded, whether the held text goes out: the file that the name
// looked for reaches at the end. Under Wine no other program's handle makes the attribute open
// fail for a file that is there (even one marked for deletion opens), so an invalid name stands in
// for a save whose file cannot be told.
TEST(WindowsConsoleTest, TextHeldToTheEndIsWrittenOnlyWhenTheNameLookedForIsMissingOrAnotherFile) {
  struct Case {
    std::string lookedFor;  // empty: the run looked for nothing
    bool written;
  };
  for (const Case& c : {Case{"", true}, Case{"missing.sve", true}, Case{"gone\\civil0.sve", true},
                        Case{"other.sve", true}, Case{"out", false}, Case{"civil0|.sve", false}}) {
    SCOPED_TRACE(c.lookedFor);
    const TempDir dir;
    dir.write("other.sve", {1, 2, 3});
    HANDLE out = ::CreateFileW((dir / "out").c_str(), GENERIC_WRITE, kShareReadWrite, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    {
      HeldRun run;
      FileSystem& files = run.files;
      Console& console = run.console;
      if (!c.lookedFor.empty()) {
        // Held as another program may hold the save, so that the open fails.
        const std::wstring name(c.lookedFor.begin(), c.lookedFor.end());
        HANDLE held = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_FALSE(
            testing::handleOf(files.openExisting(c.lookedFor, Access::ReadOnly, RunLock::None))
                .ok());
        if (held != INVALID_HANDLE_VALUE) {
          ::CloseHandle(held);
        }
      }
      console.write("Year   > ");
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    ::CloseHandle(out);
    std::filesystem::current_path(previousFolder);
    EXPECT_EQ(dir.text("out"), c.written ? "Year   > " : "");
  }
}

}  // namespace
}  // namespace tarnwick::testing
