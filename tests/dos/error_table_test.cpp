#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "dos/error_table.h"

namespace tarnwick::dos {
namespace {

TEST(DosErrorTable, EveryNamedCodeAndNoOther) {
  const std::map<std::uint16_t, ErrorNumber> named{
      {2, ErrorNumber::FileNotFound},         {3, ErrorNumber::PathNotFound},
      {4, ErrorNumber::TooManyFiles},         {5, ErrorNumber::PathFileAccessError},
      {12, ErrorNumber::PathFileAccessError}, {15, ErrorNumber::DeviceUnavailable},
      {20, ErrorNumber::DeviceUnavailable},   {19, ErrorNumber::PermissionDenied},
      {21, ErrorNumber::DiskNotReady},        {26, ErrorNumber::DiskMediaError},
      {29, ErrorNumber::DeviceFault},         {22, ErrorNumber::DeviceIoError},
      {23, ErrorNumber::DeviceIoError},       {24, ErrorNumber::DeviceIoError},
      {25, ErrorNumber::DeviceIoError},       {27, ErrorNumber::DeviceIoError},
      {28, ErrorNumber::DeviceIoError},       {30, ErrorNumber::DeviceIoError},
      {31, ErrorNumber::DeviceIoError},       {34, ErrorNumber::DeviceIoError},
      {32, ErrorNumber::PermissionDenied},    {33, ErrorNumber::PermissionDenied},
  };
  // Every other code up to the highest DOS gives, and beyond: "Path/File access error".
  for (unsigned code = 0; code <= 0x100; ++code) {
    const auto dosCode = static_cast<std::uint16_t>(code);
    const auto found = named.find(dosCode);
    const ErrorNumber wanted =
        found != named.end() ? found->second : ErrorNumber::PathFileAccessError;
    EXPECT_EQ(errorFromDos(dosCode), wanted) << "DOS error " << code;
  }
  EXPECT_EQ(errorFromDos(0xFFFF), ErrorNumber::PathFileAccessError);
}

TEST(DosErrorTable, TheErrorBehindAFailedCriticalError) {
  // The extended error names the device's fault whenever it names more than the "fail" answer.
  EXPECT_EQ(errorBehindCriticalError(19, 0), 19);
  EXPECT_EQ(errorBehindCriticalError(21, 5), 21);
  EXPECT_EQ(errorBehindCriticalError(32, -1), 32);
  // Where it names only the answer, the handler's own code does: 0 is 19, 12 is 31.
  EXPECT_EQ(errorBehindCriticalError(kFailOnCriticalError, 0), 19);
  EXPECT_EQ(errorBehindCriticalError(kFailOnCriticalError, 2), 21);
  EXPECT_EQ(errorBehindCriticalError(kFailOnCriticalError, 10), 29);
  EXPECT_EQ(errorBehindCriticalError(0, 12), 31);
  EXPECT_EQ(errorFromDos(errorBehindCriticalError(kFailOnCriticalError, 0)),
            ErrorNumber::PermissionDenied);
  EXPECT_EQ(errorFromDos(errorBehindCriticalError(kFailOnCriticalError, 7)),
            ErrorNumber::DiskMediaError);
  // With neither, or a code beyond the handler's, the answer stays: "Path/File access error".
  EXPECT_EQ(errorBehindCriticalError(kFailOnCriticalError, -1), kFailOnCriticalError);
  EXPECT_EQ(errorBehindCriticalError(kFailOnCriticalError, 13), kFailOnCriticalError);
  EXPECT_EQ(errorFromDos(errorBehindCriticalError(0, -1)), ErrorNumber::PathFileAccessError);
}

}  // namespace
}  // namespace tarnwick::dos
