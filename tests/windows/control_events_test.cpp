#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "windows/interruptions.h"

namespace tarnwick::testing {
namespace {

// Wine cannot send a console control event into a run at a chosen moment: closing a console
// window, logoff and shutdown come from a window station and a session manager that Wine's
// console on a pseudo-terminal does not have, and GenerateConsoleCtrlEvent sends only Ctrl+C and
// Ctrl+Break, which a run ignores anyway. So the handler is called here as the console calls it,
// on a thread of its own, through the file system's hold and release.
TEST(WindowsControlEvents, AnEventDuringAHoldWaitsForTheReleaseAndOnlyCtrlCAndBreakAreTaken) {
  windows::HeldControlEvents events;
  struct Case {
    DWORD event;
    int taken;
  };
  for (const Case c :
       {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE}, Case{CTRL_CLOSE_EVENT, FALSE},
        Case{CTRL_LOGOFF_EVENT, FALSE}, Case{CTRL_SHUTDOWN_EVENT, FALSE}}) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(windows::onControlEvent(c.event), c.taken);  // no hold: at once
    events.hold();
    std::atomic<bool> returned{false};
    std::atomic<int> taken{-1};
    std::thread handler([&] {
      taken = windows::onControlEvent(c.event);
      returned = true;
    });
    ::Sleep(200);
    EXPECT_FALSE(returned) << "the event acted during the hold";
    events.release();
    handler.join();
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace tarnwick::testing
