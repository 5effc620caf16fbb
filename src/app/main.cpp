#include <string_view>

#include "app/run.h"
#include "platform/native.h"

int main(int argc, char** argv) {
  tarnwick::native::prepareProcess();
  tarnwick::native::FileSystem files;
  tarnwick::native::Console console;
  tarnwick::native::connect(files, console);
  const std::string_view firstArgument = argc > 1 ? argv[1] : "";
  return static_cast<int>(tarnwick::runTarnwick(files, console, firstArgument));
}
