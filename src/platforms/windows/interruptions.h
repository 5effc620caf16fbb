#pragma once

#include "system/interruptions.h"

namespace tarnwick::windows {

// Ctrl+C and Ctrl+Break never end a run. Closing the console window, logoff and shutdown end it as
// they always do, except while the events are held: then the event waits in its handler until the
// release, so that it cannot cut a rewrite of several records in two.
void installControlHandler();
void holdControlEvents();
void releaseControlEvents();

// The console events held as a run's rewrite needs them.
class HeldControlEvents final : public Interruptions {
 public:
  void hold() override { holdControlEvents(); }
  void release() override { releaseControlEvents(); }
};

// The handler as the console calls it, on a thread of its own: TRUE for an event that it takes
// (Ctrl+C, Ctrl+Break), FALSE to let the next handler, in the end ExitProcess, act on it.
int __stdcall onControlEvent(unsigned long event);

}  // namespace tarnwick::windows
