#include <span>

#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"

// The Windows entry: Ctrl+C and Ctrl+Break kept from ending the run, then the run, which keeps
// standard output's text out of the save.
int main(int argc, char** argv) {
  tarnwick::windows::installControlHandler();
  tarnwick::windows::WindowsFileSystem files;
  tarnwick::windows::WindowsStandardOutput output;
  tarnwick::windows::WindowsConsole console(output);
  tarnwick::windows::HeldControlEvents events;
  const char* const* const given = argv;
  const std::span<const char* const> arguments(given + (argc > 0 ? 1 : 0), given + argc);
  // Options begin with a slash on Windows too.
  return static_cast<int>(
      tarnwick::runTarnwick(files, console, output, events,
                            {arguments, "-/", "More in README.txt, beside tarnwick.exe"}));
}
