#pragma once

// What another program does to the save beside a run, for the Windows tests of the file system and
// of the whole tool.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "tests/support/test_save.h"

namespace tarnwick::testing {

inline constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Another program rewrites a file in place through a handle of its own. With `putBackLastWrite` it
// then sets the last-write time back with SetFileTime, as any program may, so that only the
// change time, which no call sets, and the bytes still tell.
inline void rewriteInPlace(const std::filesystem::path& file, const Bytes& bytes,
                           bool putBackLastWrite) {
  // The file times below Wine move on with the kernel's clock tick, a few milliseconds: a rewrite
  // within the tick of the state it is compared with would not show in them.
  ::Sleep(50);
  HANDLE other = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << file;
  FILETIME lastWrite{};
  EXPECT_NE(::GetFileTime(other, nullptr, nullptr, &lastWrite), 0);
  DWORD written = 0;
  EXPECT_TRUE(bytes.empty() || ::WriteFile(other, bytes.data(), static_cast<DWORD>(bytes.size()),
                                           &written, nullptr) != 0);
  EXPECT_EQ(written, bytes.size());
  EXPECT_NE(::SetEndOfFile(other), 0);
  if (putBackLastWrite) {
    EXPECT_NE(::SetFileTime(other, nullptr, nullptr, &lastWrite), 0);
  }
  ::CloseHandle(other);
}

// Another program's lock on the byte that every run locks.
inline HANDLE lockedByAnotherProgram(const std::filesystem::path& save) {
  HANDLE other =
      ::CreateFileW(save.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED where{};
  where.OffsetHigh = 0x7FFFFFFFU;
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_NE(
      ::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where), 0);
  return other;
}

}  // namespace tarnwick::testing
