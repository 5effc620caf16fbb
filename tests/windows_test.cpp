#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <fstream>
#include <string>

#include "platform/windows/windows_error_table.h"
#include "platform/windows/windows_file_system.h"
#include "save/views.h"
#include "support/real_disk.h"
#include "support/test_save.h"

namespace tarnwick::testing {
namespace {

TEST(WindowsErrorTable, MapsEachReasonToTheToolsError) {
  struct Case {
    DWORD code;
    ErrorNumber number;
  };
  for (const Case c : {
           Case{ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound},
           Case{ERROR_PATH_NOT_FOUND, ErrorNumber::PathNotFound},
           Case{ERROR_TOO_MANY_OPEN_FILES, ErrorNumber::TooManyFiles},
           Case{ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
           Case{ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
           Case{ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
           Case{ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
           Case{ERROR_NOT_READY, ErrorNumber::DiskNotReady},
           Case{ERROR_INVALID_DRIVE, ErrorNumber::DeviceUnavailable},
           Case{ERROR_BAD_UNIT, ErrorNumber::DeviceUnavailable},
           Case{ERROR_DISK_FULL, ErrorNumber::DiskFull},
           Case{ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
           Case{ERROR_WRITE_FAULT, ErrorNumber::DeviceFault},
           Case{ERROR_READ_FAULT, ErrorNumber::DeviceIoError},
           Case{ERROR_CRC, ErrorNumber::DeviceIoError},
           Case{ERROR_GEN_FAILURE, ErrorNumber::DeviceIoError},
           Case{ERROR_WRONG_DISK, ErrorNumber::DiskMediaError},
           Case{ERROR_UNRECOGNIZED_MEDIA, ErrorNumber::DiskMediaError},
       }) {
    EXPECT_EQ(windows::errorFromWindows(c.code), c.number) << c.code;
  }
  const ErrorNumber unlisted = windows::errorFromWindows(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(unlisted, ErrorNumber::PathFileAccessError);
}

using WindowsFileSystemTest = RealDiskTest<windows::WindowsFileSystem>;

TEST_F(WindowsFileSystemTest, OpensNeverCreateAndRefuseAFolder) {
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  EXPECT_TRUE(dir.entries().empty());
  std::filesystem::create_directory(dir / "Civil0.SVE");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::PathFileAccessError);
}

TEST_F(WindowsFileSystemTest, ThreeHandlesShareTheSaveAndWritesGoStraightToIt) {
  expectSharedHandlesSeeEachWrite("CIVIL0.SVE");  // found whatever its case
}

struct Outcome {
  DWORD status = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

std::filesystem::path toolPath() {
  std::array<wchar_t, MAX_PATH> self{};
  ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  return std::filesystem::path(self.data()).parent_path() / "tarnwick.exe";
}

// Starts tarnwick.exe in `dir` with no console, standard input from NUL and output and errors
// redirected to files.
Outcome runTool(const TempDir& dir) {
  const TempDir capture;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto openCapture = [&](const char* name) {
    return ::CreateFileW((capture / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE out = openCapture("stdout");
  HANDLE err = openCapture("stderr");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring tool = toolPath().wstring();
  std::wstring commandLine = L"\"" + tool + L"\"";
  Outcome outcome;
  if (::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                       nullptr, dir.path().c_str(), &startup, &process) == 0) {
    ADD_FAILURE() << "cannot start " << toolPath() << ": error " << ::GetLastError();
  } else {
    if (::WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
      ADD_FAILURE() << "the tool did not end within 30 s";
    }
    ::GetExitCodeProcess(process.hProcess, &outcome.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  outcome.out = capture.text("stdout");
  outcome.err = capture.text("stderr");
  return outcome;
}

TEST(WindowsEndToEnd, EndingsAreByteForByteAsOnLinux) {
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::string out;
    DWORD status;
    bool patches;
  };
  for (const Case& c : {
           Case{"missing", std::nullopt, kNoFileOutput, 0, false},
           Case{"year", TestSave::patchable().year(3980),
                summaryOf("  3980 AD ", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0,
                false},
           Case{"settler", TestSave::patchable().unit(0, 0, kOtherUnit),
                kPatchableSummary + "\r\nUnit not a settler\r\n", 0, false},
           Case{"patch", TestSave::patchable(), kPatchableSummary + "\r\n", 0, true},
           Case{"short save", TestSave::patchable().resize(300), kPatchableSummary + "\r\n", 0,
                true},
           Case{"name bytes", TestSave::patchable().people(0, "A\rB\nC\x1b\xc8"),
                summaryOf("  3980 BCE", "A\r\nB\r\nC\x1b\xc8", "Orla Brandt") + "\r\n", 0, true},
           Case{"slot 15", TestSave::patchable(15),
                failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255,
                false},
       }) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.save) {
      dir.write("civil0.sve", c.save->bytes());
    }
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    if (c.save) {
      const Bytes& before = c.save->bytes();
      EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(before, before[2]) : before);
    } else {
      EXPECT_TRUE(dir.entries().empty());
    }
  }
}

TEST(WindowsEndToEnd, ASaveHeldWithoutSharingIsPermissionDeniedAtTheRepeatedOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  // The helper: a handle that shares nothing, as another program holding the save would.
  HANDLE held = ::CreateFileW((dir / "civil0.sve").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome outcome = runTool(dir);
  ::CloseHandle(held);
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Permission denied", "1000 of ", "trap/repeated-open"));
  EXPECT_EQ(outcome.status, 255U);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

}  // namespace
}  // namespace tarnwick::testing
