#include "error_table.h"

#include <windows.h>

#include <array>

#include "system/error_table.h"

namespace tarnwick::windows {

namespace {

constexpr auto kErrorTable = std::to_array<ErrorRow<DWORD>>({
    {ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound},
    {ERROR_PATH_NOT_FOUND, ErrorNumber::PathNotFound},
    {ERROR_TOO_MANY_OPEN_FILES, ErrorNumber::TooManyFiles},
    {ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
    {ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
    {ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
    {ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
    {ERROR_NOT_READY, ErrorNumber::DiskNotReady},
    {ERROR_INVALID_DRIVE, ErrorNumber::DeviceUnavailable},
    {ERROR_BAD_UNIT, ErrorNumber::DeviceUnavailable},
    {ERROR_DEV_NOT_EXIST, ErrorNumber::DeviceUnavailable},
    {ERROR_DISK_FULL, ErrorNumber::DiskFull},
    {ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
    {ERROR_WRITE_FAULT, ErrorNumber::DeviceFault},
    {ERROR_READ_FAULT, ErrorNumber::DeviceIoError},
    {ERROR_CRC, ErrorNumber::DeviceIoError},
    {ERROR_GEN_FAILURE, ErrorNumber::DeviceIoError},
    {ERROR_WRONG_DISK, ErrorNumber::DiskMediaError},
    {ERROR_NOT_DOS_DISK, ErrorNumber::DiskMediaError},
    {ERROR_UNRECOGNIZED_MEDIA, ErrorNumber::DiskMediaError},
});

}  // namespace

ErrorNumber errorFromWindows(std::uint32_t code) {
  return errorIn(kErrorTable, code);
}

}  // namespace tarnwick::windows
