#include "app/run.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/signals.h"

// The Linux entry: the standard descriptors and signals put right first, then the run, with
// standard output told which file the save is.
int main(int argc, char** argv) {
  tarnwick::posix::openClosedStandardDescriptors();
  tarnwick::posix::ignoreInterruptAndFailedWriteSignals();
  tarnwick::posix::PosixFileSystem files;
  tarnwick::posix::PosixConsole console;
  files.watchOpens(console.outputHold());
  tarnwick::posix::HeldSignals signals;
  return static_cast<int>(tarnwick::runTarnwick(files, console, signals, argc > 1 ? argv[1] : ""));
}
