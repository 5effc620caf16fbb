#pragma once

// What the stand-in of windows/calls.h answers in place of Windows, for the seam's tests: each
// call goes on to Windows unless the test set a failure for it here.

#include <windows.h>

#include <optional>

namespace tarnwick::windows::testing {

struct StandIn {
  // LockFileEx fails with this.
  std::optional<DWORD> lockError{};
  // The save's `nthWrite`-th WriteFile (counted from 1) takes only `taken` bytes and says it
  // succeeded, or fails with `writeError`, without writing.
  int nthWrite = 0;
  std::optional<DWORD> taken{};
  std::optional<DWORD> writeError{};
  // SetFileInformationByHandle (the truncation) and FlushFileBuffers fail with these.
  std::optional<DWORD> truncationError{};
  std::optional<DWORD> flushError{};
  // GetFileInformationByHandle refuses this handle, as Wine refuses a Unix file it was handed.
  HANDLE informationRefusedFor = nullptr;
  // Every handle is a console (or none is), and the console holds this many processes.
  std::optional<bool> everyHandleAConsole{};
  std::optional<DWORD> consoleProcesses{};

  // What went through the stand-in.
  int writes = 0;
  int truncations = 0;
  int flushes = 0;
};

// The one stand-in that the calls reach; each test starts it afresh.
StandIn& standIn();

}  // namespace tarnwick::windows::testing
