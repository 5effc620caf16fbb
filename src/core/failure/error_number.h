#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

// The numbered errors that a run can end with; the numbers are the tool's own and fixed.
enum class ErrorNumber : std::int16_t {
  IllegalFunctionCall = 5,
  Overflow = 6,
  DeviceFault = 25,
  FileNotFound = 53,
  DeviceIoError = 57,
  DiskFull = 61,
  BadRecordNumber = 63,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The fixed message that a report shows for the error.
std::string_view messageOf(ErrorNumber number);

}  // namespace tarnwick
