// The Win32 calls of the Windows layer that a test must be able to fail where Wine cannot: the
// run's lock, the save's writes, its truncation and its flush, what a handle tells of its file
// (which Wine refuses for a Unix file it was handed) and what tells a console of the tool's own.
// One function per call, with the call's own arguments and answer.
//
// They are declared first and defined further down, inline, for the tool. The seam's test build
// defines TARNWICK_WINDOWS_STAND_IN and gets the declarations alone: a stand-in there answers them
// (tests/windows/calls_stand_in.cpp), passing each on to Windows unless the test fails it.
#pragma once

#include <windows.h>

namespace tarnwick::windows::calls {

BOOL lockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* where);
BOOL writeFile(HANDLE file, const void* bytes, DWORD count, DWORD* taken, OVERLAPPED* where);
BOOL setFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                DWORD size);
BOOL flushFileBuffers(HANDLE file);
BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL getConsoleMode(HANDLE handle, DWORD* mode);
DWORD getConsoleProcessList(DWORD* processes, DWORD count);

}  // namespace tarnwick::windows::calls

#if !defined(TARNWICK_WINDOWS_STAND_IN)
namespace tarnwick::windows::calls {

inline BOOL lockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* where) {
  return ::LockFileEx(file, flags, reserved, bytesLow, bytesHigh, where);
}
inline BOOL writeFile(HANDLE file, const void* bytes, DWORD count, DWORD* taken,
                      OVERLAPPED* where) {
  return ::WriteFile(file, bytes, count, taken, where);
}
inline BOOL setFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       void* information, DWORD size) {
  return ::SetFileInformationByHandle(file, kind, information, size);
}
inline BOOL flushFileBuffers(HANDLE file) {
  return ::FlushFileBuffers(file);
}
inline BOOL getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  return ::GetFileInformationByHandle(file, information);
}
inline BOOL getConsoleMode(HANDLE handle, DWORD* mode) {
  return ::GetConsoleMode(handle, mode);
}
inline DWORD getConsoleProcessList(DWORD* processes, DWORD count) {
  return ::GetConsoleProcessList(processes, count);
}

}  // namespace tarnwick::windows::calls
#endif
