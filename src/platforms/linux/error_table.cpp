#include "error_table.h"

#include <array>
#include <cerrno>
#include <utility>

#include "system/error_table.h"

namespace tarnwick::linux_os {

namespace {

constexpr auto kErrnoTable = std::to_array<ErrorRow<int>>({
    {ENOENT, ErrorNumber::FileNotFound},
    {ENOTDIR, ErrorNumber::PathNotFound},
    {ELOOP, ErrorNumber::PathNotFound},
    {ENAMETOOLONG, ErrorNumber::PathNotFound},
    {EMFILE, ErrorNumber::TooManyFiles},
    {ENFILE, ErrorNumber::TooManyFiles},
    {EACCES, ErrorNumber::PathFileAccessError},
    {EPERM, ErrorNumber::PathFileAccessError},
    {EISDIR, ErrorNumber::PathFileAccessError},
    // A read-only file system is the write-protected disk; a busy text file or a lock is a sharing
    // violation.
    {EROFS, ErrorNumber::PermissionDenied},
    {ETXTBSY, ErrorNumber::PermissionDenied},
    {EAGAIN, ErrorNumber::PermissionDenied},
    {ENOSPC, ErrorNumber::DiskFull},
    {EDQUOT, ErrorNumber::DiskFull},
    {EFBIG, ErrorNumber::DiskFull},
    {EIO, ErrorNumber::DeviceIoError},
    {ENXIO, ErrorNumber::DeviceUnavailable},
    {ENODEV, ErrorNumber::DeviceUnavailable},
    {ENOMEDIUM, ErrorNumber::DiskNotReady},
    {EMEDIUMTYPE, ErrorNumber::DiskMediaError},
});

constexpr auto kTroubleTable = std::to_array<std::pair<int, PathTrouble>>({
    {ENAMETOOLONG, PathTrouble::TooLong},
    {ELOOP, PathTrouble::Loop},
    {EACCES, PathTrouble::NotSearchable},
    {ENOMEDIUM, PathTrouble::NotReady},
});

}  // namespace

ErrorNumber errorFromErrno(int errnoValue) {
  return errorIn(kErrnoTable, errnoValue);
}

PathTrouble troubleFromErrno(int errnoValue) {
  for (const auto& [value, trouble] : kTroubleTable) {
    if (value == errnoValue) {
      return trouble;
    }
  }
  return PathTrouble::Other;
}

}  // namespace tarnwick::linux_os
