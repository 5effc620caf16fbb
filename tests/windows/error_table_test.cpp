#include <gtest/gtest.h>
#include <windows.h>

#include "windows/error_table.h"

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
  // Outside the macro: inside it, clang-tidy takes the header's lower-case 87l for the test's.
  const DWORD unnamed = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(windows::errorFromWindows(unnamed), ErrorNumber::PathFileAccessError);
}

}  // namespace
}  // namespace tarnwick::testing
