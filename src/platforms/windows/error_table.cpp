#include "error_table.h"

#include <windows.h>

#include <array>
#include <utility>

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

// Why a path given on the command line cannot be examined; a missing file or folder is no
// trouble but nothing (file_system.cpp).
constexpr auto kTroubleTable = std::to_array<std::pair<DWORD, PathTrouble>>({
    {ERROR_FILENAME_EXCED_RANGE, PathTrouble::TooLong},
    {ERROR_CANT_RESOLVE_FILENAME, PathTrouble::Loop},
    {ERROR_ACCESS_DENIED, PathTrouble::NotSearchable},
    {ERROR_NOT_READY, PathTrouble::NotReady},
    {ERROR_INVALID_NAME, PathTrouble::InvalidName},
    {ERROR_BAD_PATHNAME, PathTrouble::InvalidName},
    {ERROR_DIRECTORY, PathTrouble::InvalidName},
});

}  // namespace

ErrorNumber errorFromWindows(std::uint32_t code) {
  return errorIn(kErrorTable, code);
}

PathTrouble troubleFromWindows(std::uint32_t code) {
  for (const auto& [value, trouble] : kTroubleTable) {
    if (value == code) {
      return trouble;
    }
  }
  return PathTrouble::Other;
}

}  // namespace tarnwick::windows
