#include <span>

#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"

// The Linux entry: the standard descriptors and signals put right first, then the run, which
// keeps standard output's text out of the save.
int main(int argc, char** argv) {
  tarnwick::linux_os::openClosedStandardDescriptors();
  tarnwick::linux_os::ignoreInterruptAndFailedWriteSignals();
  tarnwick::linux_os::LinuxFileSystem files;
  tarnwick::linux_os::LinuxStandardOutput output;
  tarnwick::linux_os::LinuxConsole console(output.isTerminal());
  tarnwick::linux_os::HeldSignals signals;
  tarnwick::linux_os::LinuxPaths paths;
  const char* const* const given = argv;
  const std::span<const char* const> arguments(given + (argc > 0 ? 1 : 0), given + argc);
  return static_cast<int>(tarnwick::runTarnwick(
      files, console, output, signals,
      {arguments, tarnwick::Platform::Linux,
       "More in the manual: man tarnwick, or man -l tarnwick.1 beside the program", &paths}));
}
