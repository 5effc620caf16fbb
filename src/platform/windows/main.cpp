#include "app/run.h"
#include "platform/windows/control_events.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_file_system.h"

// The Windows entry: Ctrl+C and Ctrl+Break kept from ending the run, and the file that the run's
// first open reaches shared with standard output, which keeps the tool's text out of the save.
int main(int argc, char** argv) {
  tarnwick::windows::installControlHandler();
  tarnwick::windows::FirstOpenRecord firstOpen;
  tarnwick::windows::WindowsFileSystem files(firstOpen);
  tarnwick::windows::WindowsConsole console(firstOpen);
  return static_cast<int>(tarnwick::runTarnwick(files, console, argc > 1 ? argv[1] : ""));
}
