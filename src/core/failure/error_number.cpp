#include "failure/error_number.h"

namespace tarnwick {

std::string_view messageOf(ErrorNumber number) {
  // No default: a new error number without its message does not compile.
  switch (number) {
    case ErrorNumber::IllegalFunctionCall:
      return "Illegal function call";
    case ErrorNumber::Overflow:
      return "Overflow";
    case ErrorNumber::DeviceFault:
      return "Device fault";
    case ErrorNumber::FileNotFound:
      return "File not found";
    case ErrorNumber::DeviceIoError:
      return "Device I/O error";
    case ErrorNumber::DiskFull:
      return "Disk full";
    case ErrorNumber::BadRecordNumber:
      return "Bad record number";
    case ErrorNumber::TooManyFiles:
      return "Too many files";
    case ErrorNumber::DeviceUnavailable:
      return "Device unavailable";
    case ErrorNumber::PermissionDenied:
      return "Permission denied";
    case ErrorNumber::DiskNotReady:
      return "Disk not ready";
    case ErrorNumber::DiskMediaError:
      return "Disk-media error";
    case ErrorNumber::PathFileAccessError:
      return "Path/File access error";
    case ErrorNumber::PathNotFound:
      return "Path not found";
  }
  // Every ErrorNumber comes from the enumerators above, so this is never reached.
  __builtin_unreachable();
}

}  // namespace tarnwick
