#include "run/run_error.h"

#include <array>
#include <string>
#include <utility>

namespace tarnwick {

namespace {

constexpr auto kMessages = std::to_array<std::pair<ErrorNumber, std::string_view>>({
    {ErrorNumber::IllegalFunctionCall, "Illegal function call"},
    {ErrorNumber::Overflow, "Overflow"},
    {ErrorNumber::DeviceFault, "Device fault"},
    {ErrorNumber::FileNotFound, "File not found"},
    {ErrorNumber::DeviceIoError, "Device I/O error"},
    {ErrorNumber::DiskFull, "Disk full"},
    {ErrorNumber::BadRecordNumber, "Bad record number"},
    {ErrorNumber::TooManyFiles, "Too many files"},
    {ErrorNumber::DeviceUnavailable, "Device unavailable"},
    {ErrorNumber::PermissionDenied, "Permission denied"},
    {ErrorNumber::DiskNotReady, "Disk not ready"},
    {ErrorNumber::DiskMediaError, "Disk-media error"},
    {ErrorNumber::PathFileAccessError, "Path/File access error"},
    {ErrorNumber::PathNotFound, "Path not found"},
});

}  // namespace

std::string_view messageOf(ErrorNumber number) {
  for (const auto& [candidate, message] : kMessages) {
    if (candidate == number) {
      return message;
    }
  }
  // Unreachable for the enumerators above; a cast-in value still gets a readable report.
  return "Unprintable error";
}

RunError::RunError(ErrorNumber number)
    : std::runtime_error(std::string(messageOf(number))), number_(number) {}

}  // namespace tarnwick
