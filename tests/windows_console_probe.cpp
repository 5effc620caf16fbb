// Runs the console's key wait on the console it was started on and reads the console's input mode
// back in the same process, where a mode left behind would show: each run of the tool under Wine
// has a console of its own, so only here does the mode after the wait stay visible.
//
// It prints "waiting for a key" once the wait reads keys (echo and line input off), then, after
// the key, the modes before, during and after it, and exits with 0 when the wait gave the console
// its mode back, 1 when not, 2 when it has no console.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/windows/windows_console.h"

namespace {

constexpr DWORD kCookedBits = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

}  // namespace

int main() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD found = 0;
  if (::GetConsoleMode(input, &found) == 0) {
    std::puts("standard input is no console");
    return 2;
  }
  // A console as a user has it, typing whole echoed lines, whatever mode Wine started it in.
  const DWORD before = found | kCookedBits;
  ::SetConsoleMode(input, before);

  // The wait itself blocks in its read, so another thread sees the mode it reads keys in.
  std::atomic<bool> waited{false};
  std::atomic<DWORD> during{before};
  std::thread watcher([&] {
    while (!waited) {
      DWORD now = 0;
      if (::GetConsoleMode(input, &now) != 0 && (now & kCookedBits) == 0) {
        during = now;
        std::puts("waiting for a key");
        static_cast<void>(std::fflush(stdout));
        return;
      }
      ::Sleep(10);
    }
  });
  tarnwick::windows::WindowsConsole console;
  console.waitForKey();
  waited = true;
  watcher.join();

  DWORD after = 0;
  ::GetConsoleMode(input, &after);
  std::printf("before %#lx during %#lx after %#lx\n", static_cast<unsigned long>(before),
              static_cast<unsigned long>(during.load()), static_cast<unsigned long>(after));
  static_cast<void>(std::fflush(stdout));
  return after == before && (during & kCookedBits) == 0 ? 0 : 1;
}
