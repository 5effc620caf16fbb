#include "app/run.h"
#include "platform/native.h"

// Arguments are ignored: the tool always works on the save in the current directory.
int main() {
  tarnwick::native::prepareProcess();
  tarnwick::native::FileSystem files;
  tarnwick::native::Console console;
  return static_cast<int>(tarnwick::runTarnwick(files, console));
}
