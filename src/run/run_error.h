#pragma once

#include <cstdint>
#include <stdexcept>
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

std::string_view messageOf(ErrorNumber number);

// A failing step raises this; it travels to the run driver, which reports it.
class RunError : public std::runtime_error {
 public:
  explicit RunError(ErrorNumber number);
  ErrorNumber number() const { return number_; }
  std::string_view message() const { return messageOf(number_); }

 private:
  ErrorNumber number_;
};

// A failure of the file layer. `listed` is false when the operating system gave a reason that the
// error table does not name; the existence test turns such an open failure into "File not found".
class FileError : public RunError {
 public:
  FileError(ErrorNumber number, bool listed) : RunError(number), listed_(listed) {}
  bool listed() const { return listed_; }

 private:
  bool listed_;
};

}  // namespace tarnwick
