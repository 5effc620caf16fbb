#pragma once

// The platform layer of the system being built for.
#ifdef _WIN32
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_file_system.h"

namespace tarnwick::native {
// The file that the run's first open reached, so that output to a disk file can be told apart
// from the save before a byte of it is written.
inline windows::FirstOpenRecord& firstOpen() {
  static windows::FirstOpenRecord record;
  return record;
}
class FileSystem final : public windows::WindowsFileSystem {
 public:
  FileSystem() : WindowsFileSystem(firstOpen()) {}
};
class Console final : public windows::WindowsConsole {
 public:
  Console() : WindowsConsole(firstOpen()) {}
};
inline void prepareProcess() {
  windows::ignoreInterrupts();
}
inline void connect(FileSystem& /*files*/, Console& /*console*/) {}
}  // namespace tarnwick::native
#else
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"

namespace tarnwick::native {
using FileSystem = posix::PosixFileSystem;
using Console = posix::PosixConsole;
inline void prepareProcess() {
  posix::openClosedStandardDescriptors();
  posix::ignoreStopSignals();
}
// Standard output learns which file the save is, to keep the tool's text out of it.
inline void connect(FileSystem& files, Console& console) {
  files.watchOpens(console.openWatcher());
}
}  // namespace tarnwick::native
#endif
