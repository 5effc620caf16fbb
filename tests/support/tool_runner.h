#pragma once

// How the tests start a program of the target: directly in a native build, through the emulator
// in a cross build, as the kernel runs no foreign program by itself.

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

}  // namespace tarnwick::testing
