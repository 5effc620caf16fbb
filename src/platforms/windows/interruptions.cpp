#include "interruptions.h"

#include <windows.h>

namespace tarnwick::windows {

namespace {

// Signalled while events may act, reset while they are held. Made once for the whole process;
// where it cannot be made, events are never held, as before.
HANDLE released() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

}  // namespace

int __stdcall onControlEvent(unsigned long event) {
  // The system gives a closing window's handler some seconds before it ends the process anyway;
  // a hold lasts for two writes of twelve bytes.
  if (HANDLE gate = released(); gate != nullptr) {
    ::WaitForSingleObject(gate, INFINITE);
  }
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

void installControlHandler() {
  static_cast<void>(released());  // made now, not first on a handler's thread
  ::SetConsoleCtrlHandler(onControlEvent, TRUE);
}

void holdControlEvents() {
  if (HANDLE gate = released(); gate != nullptr) {
    ::ResetEvent(gate);
  }
}

void releaseControlEvents() {
  if (HANDLE gate = released(); gate != nullptr) {
    ::SetEvent(gate);
  }
}

}  // namespace tarnwick::windows
