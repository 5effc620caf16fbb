#pragma once

// How the tests start a program of the target: directly in a native build, through the emulator
// in a cross build, as the kernel runs no foreign program by itself.

#include <unistd.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

// The words before the tool's path that start it here: the emulator of a cross build (CMake's
// CMAKE_CROSSCOMPILING_EMULATOR, handed over as TARNWICK_RUNNER), none for a native one.
inline const std::vector<std::string>& toolRunner() {
  static const std::vector<std::string> words{TARNWICK_RUNNER};
  return words;
}

// The whole command that starts the tool, with its arguments.
inline std::vector<std::string> toolCommand(const std::string& binary,
                                            const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> words = toolRunner();
  words.push_back(binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// In a child: runs `words` in `folder`, the first word looked up on the PATH; returns only when
// that could not be done.
inline void executeIn(const std::string& folder, std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  if (::chdir(folder.c_str()) == 0) {
    ::execvp(argv.front(), argv.data());
  }
}

}  // namespace tarnwick::testing
