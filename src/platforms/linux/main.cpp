#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"

// The Linux entry: the standard descriptors and signals put right first, then the run, with
// standard output told which file the save is.
int main(int argc, char** argv) {
  tarnwick::linux::openClosedStandardDescriptors();
  tarnwick::linux::ignoreInterruptAndFailedWriteSignals();
  tarnwick::linux::LinuxFileSystem files;
  tarnwick::linux::LinuxConsole console;
  files.watchOpens(console.outputHold());
  tarnwick::linux::HeldSignals signals;
  return static_cast<int>(tarnwick::runTarnwick(
      files, console, signals, argc > 1 ? argv[1] : "",
      "More in the manual: man tarnwick (installed), or man -l tarnwick.1 beside the program"));
}
