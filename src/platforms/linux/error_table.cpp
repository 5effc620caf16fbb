#include "error_table.h"

#include <array>
#include <cerrno>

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

}  // namespace

ErrorNumber errorFromErrno(int errnoValue) {
  return errorIn(kErrnoTable, errnoValue);
}

}  // namespace tarnwick::linux_os
