#include "app/run.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"

// Arguments are ignored: the tool always works on the save in the current directory.
int main() {
  tarnwick::posix::ignoreStopSignals();
  tarnwick::posix::PosixFileSystem files;
  tarnwick::posix::PosixConsole console;
  return static_cast<int>(tarnwick::runTarnwick(files, console));
}
