#pragma once

// What the kernel shows of another process's state, for a test that must act only once that
// process sleeps in a call or has stopped: no other sign of either reaches the test.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::testing {

// The one-letter state of a process in /proc/PID/stat ('S' sleeping, 'T' stopped, ...), or '?'
// once it has no such file.
inline char processState(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  // After the name in parentheses, which may hold any byte, ") " among them.
  const auto name = stat.rfind(')');
  if (name == std::string::npos || stat.compare(name, 2, ") ") != 0 || name + 3 >= stat.size() ||
      stat[name + 3] != ' ') {
    return '?';
  }
  return stat[name + 2];
}

// Waits until the process is in `state`, within `limit`; `what` says what that state means for
// the test ("the tool stopped"), for the message either way: a test may expect the wait to fail.
inline ::testing::AssertionResult waitForProcessState(pid_t pid, char state, std::string_view what,
                                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char seen = processState(pid);
  while (seen != state) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "waited " << limit.count() << " ms for " << what << " (process " << pid
             << " in state " << state << "), but its state stayed " << seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = processState(pid);
  }
  return ::testing::AssertionSuccess()
         << what << " (process " << pid << " in state " << state << ")";
}

}  // namespace tarnwick::testing
