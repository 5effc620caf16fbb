// Runs the console's key wait on the console it was started on and reads the console's input mode
// back in the same process, where a mode left behind would show: each run of the tool under Wine
// has a console of its own, so only here does the mode after the wait stay visible.
//
// Once the wait reads keys (echo and line input off, so after its flush), it puts into the input,
// as WriteConsoleInputW lets a program do, what a user may press that is no key: each modifier
// alone (Shift first) and the release of a real key. It prints "injected keys: ", what the wait
// made of them and a ";": "went on" when it read them all and waited on, and ended only at a real
// key put in after them; "ended" when one of them ended it; "not carried, ..." and the reason when
// the console took no injected key to the wait, and then "waiting for a key", for a key from the
// terminal to end it. Then come the modes before, during and after the wait. It exits with 0 when
// the wait gave the console its mode back and went on past the injected keys (or could not be
// shown them), 1 when the mode stayed changed, 2 when it has no console, 3 when one of the keys
// ended the wait.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

#include "windows/console.h"

namespace {

constexpr DWORD kCookedBits = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

INPUT_RECORD keyEvent(WORD key, bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = key;
  record.Event.KeyEvent.uChar.UnicodeChar = key == 'K' ? L'k' : L'\0';
  return record;
}

bool inject(HANDLE input, const INPUT_RECORD* records, DWORD count) {
  DWORD written = 0;
  return ::WriteConsoleInputW(input, records, count, &written) != 0 && written == count;
}

// Whether `done` turns true within `milliseconds`.
bool within(int milliseconds, const auto& done) {
  for (int waited = 0; waited < milliseconds; waited += 10) {
    if (done()) {
      return true;
    }
    ::Sleep(10);
  }
  return done();
}

struct Verdict {
  const char* text = "";
  bool endedTheWait = false;  // by a key that is none
};

// What the wait, running in the main thread, made of the injected keys.
Verdict injectKeys(HANDLE input, const std::atomic<bool>& waited) {
  const std::array<INPUT_RECORD, 9> noKeys{
      keyEvent(VK_SHIFT, true),   keyEvent(VK_CONTROL, true), keyEvent(VK_MENU, true),
      keyEvent(VK_CAPITAL, true), keyEvent(VK_NUMLOCK, true), keyEvent(VK_SCROLL, true),
      keyEvent(VK_LWIN, true),    keyEvent(VK_RWIN, true),    keyEvent('K', false),
  };
  if (!inject(input, noKeys.data(), static_cast<DWORD>(noKeys.size()))) {
    return {"not carried, WriteConsoleInputW refused them"};
  }
  // Taken from the input by the one reader there is, the wait; then it has had time to end.
  if (!within(2000, [&] {
        DWORD pending = 0;
        return ::GetNumberOfConsoleInputEvents(input, &pending) != 0 && pending == 0;
      })) {
    return {"not carried, the wait did not read them"};
  }
  ::Sleep(300);
  if (waited) {
    return {"ended", true};
  }
  // A real key, put in the same way, must end the wait: else the console never showed it the keys.
  const INPUT_RECORD key = keyEvent('K', true);
  if (!inject(input, &key, 1) || !within(2000, [&] { return waited.load(); })) {
    return {"not carried, an injected real key did not end the wait"};
  }
  return {"went on"};
}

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
  std::atomic<bool> endedByAnInjectedKey{false};
  std::thread watcher([&] {
    while (!waited) {
      DWORD now = 0;
      if (::GetConsoleMode(input, &now) != 0 && (now & kCookedBits) == 0) {
        during = now;
        const Verdict verdict = injectKeys(input, waited);
        endedByAnInjectedKey = verdict.endedTheWait;
        std::printf("injected keys: %s;\n", verdict.text);
        if (!waited) {
          std::puts("waiting for a key");
        }
        static_cast<void>(std::fflush(stdout));
        return;
      }
      ::Sleep(10);
    }
  });
  const tarnwick::windows::WindowsStandardOutput output;
  tarnwick::windows::WindowsConsole console(output);
  console.waitForKey();
  waited = true;
  watcher.join();

  DWORD after = 0;
  ::GetConsoleMode(input, &after);
  std::printf("before %#lx during %#lx after %#lx\n", static_cast<unsigned long>(before),
              static_cast<unsigned long>(during.load()), static_cast<unsigned long>(after));
  static_cast<void>(std::fflush(stdout));
  if (after != before || (during & kCookedBits) != 0) {
    return 1;
  }
  return endedByAnInjectedKey ? 3 : 0;
}
