#include "error_table.h"

#include <array>

#include "system/error_table.h"

namespace tarnwick::dos {

namespace {

// Codes 19 to 31 and 34 are the critical errors behind a failed call (write-protected, unknown
// unit, not ready, ...); sharing and lock violations come from SHARE.
constexpr auto kErrorTable = std::to_array<ErrorRow<std::uint16_t>>({
    {2, ErrorNumber::FileNotFound},
    {3, ErrorNumber::PathNotFound},
    {4, ErrorNumber::TooManyFiles},
    {5, ErrorNumber::PathFileAccessError},   // access denied: read-only, a folder
    {12, ErrorNumber::PathFileAccessError},  // an access mode that the file refuses
    {15, ErrorNumber::DeviceUnavailable},    // no such drive
    {20, ErrorNumber::DeviceUnavailable},    // unknown unit
    {19, ErrorNumber::PermissionDenied},     // write-protected disk
    {21, ErrorNumber::DiskNotReady},
    {26, ErrorNumber::DiskMediaError},    // unknown media type
    {29, ErrorNumber::DeviceFault},       // write fault
    {22, ErrorNumber::DeviceIoError},     // unknown command
    {23, ErrorNumber::DeviceIoError},     // data error (CRC)
    {24, ErrorNumber::DeviceIoError},     // bad request length
    {25, ErrorNumber::DeviceIoError},     // seek error
    {27, ErrorNumber::DeviceIoError},     // sector not found
    {28, ErrorNumber::DeviceIoError},     // printer out of paper
    {30, ErrorNumber::DeviceIoError},     // read fault
    {31, ErrorNumber::DeviceIoError},     // general failure
    {34, ErrorNumber::DeviceIoError},     // invalid disk change
    {32, ErrorNumber::PermissionDenied},  // sharing violation
    {33, ErrorNumber::PermissionDenied},  // lock violation
});

// Codes that DOS gives its critical-error handler: 0 (write-protected) to 12 (general failure).
constexpr int kLastHandlerCode = 12;

}  // namespace

ErrorNumber errorFromDos(std::uint16_t code) {
  return errorIn(kErrorTable, code);
}

std::uint16_t errorBehindCriticalError(std::uint16_t extendedError, int handlerCode) {
  if (extendedError != kFailOnCriticalError && extendedError != 0) {
    return extendedError;
  }
  if (handlerCode >= 0 && handlerCode <= kLastHandlerCode) {
    return static_cast<std::uint16_t>(kFirstCriticalExtendedError + handlerCode);
  }
  return kFailOnCriticalError;
}

}  // namespace tarnwick::dos
