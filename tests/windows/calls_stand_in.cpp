// The calls of windows/calls.h for the seam's test build: each passed on to Windows, unless the
// test's StandIn fails it.
#include "tests/windows/calls_stand_in.h"

#include <algorithm>

#include "windows/calls.h"

namespace tarnwick::windows {

testing::StandIn& testing::standIn() {
  static StandIn current;
  return current;
}

namespace {

BOOL failWith(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL calls::lockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* where) {
  if (const auto error = testing::standIn().lockError) {
    return failWith(*error);
  }
  return ::LockFileEx(file, flags, reserved, bytesLow, bytesHigh, where);
}

BOOL calls::writeFile(HANDLE file, const void* bytes, DWORD count, DWORD* taken,
                      OVERLAPPED* where) {
  testing::StandIn& standIn = testing::standIn();
  if (++standIn.writes == standIn.nthWrite) {
    if (standIn.writeError) {
      *taken = 0;
      return failWith(*standIn.writeError);
    }
    if (standIn.taken) {
      count = std::min(count, *standIn.taken);
    }
  }
  return ::WriteFile(file, bytes, count, taken, where);
}

BOOL calls::setFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       void* information, DWORD size) {
  testing::StandIn& standIn = testing::standIn();
  if (kind == FileEndOfFileInfo) {
    ++standIn.truncations;
    if (standIn.truncationError) {
      return failWith(*standIn.truncationError);
    }
  }
  return ::SetFileInformationByHandle(file, kind, information, size);
}

BOOL calls::flushFileBuffers(HANDLE file) {
  testing::StandIn& standIn = testing::standIn();
  ++standIn.flushes;
  if (standIn.flushError) {
    return failWith(*standIn.flushError);
  }
  return ::FlushFileBuffers(file);
}

BOOL calls::getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (file != nullptr && file == testing::standIn().informationRefusedFor) {
    return failWith(ERROR_INVALID_HANDLE);
  }
  return ::GetFileInformationByHandle(file, information);
}

BOOL calls::getConsoleMode(HANDLE handle, DWORD* mode) {
  if (const auto every = testing::standIn().everyHandleAConsole) {
    *mode = 0;
    return *every ? TRUE : failWith(ERROR_INVALID_HANDLE);
  }
  return ::GetConsoleMode(handle, mode);
}

// As Windows answers: the count of processes, and the list only where all of them fit.
DWORD calls::getConsoleProcessList(DWORD* processes, DWORD count) {
  if (const auto held = testing::standIn().consoleProcesses) {
    if (*held <= count) {
      std::fill_n(processes, *held, DWORD{100});
    }
    return *held;
  }
  return ::GetConsoleProcessList(processes, count);
}

}  // namespace tarnwick::windows
