#pragma once

#include <cstdint>

namespace tarnwick::dos {

// The tool's own handlers for the run: Ctrl+C (INT 23h) and Ctrl+Break (INT 1Bh) do nothing, and a
// critical error (INT 24h: a missing floppy, a write-protected disk) fails the call that met it
// instead of asking "Abort, Retry, Fail?" in the middle of the run. The constructor hooks all
// three; the destructor, or restoreInterrupts on a fault's way out, puts every vector back.
class RunInterrupts {
 public:
  RunInterrupts();
  RunInterrupts(const RunInterrupts&) = delete;
  RunInterrupts& operator=(const RunInterrupts&) = delete;
  ~RunInterrupts();
};

// Puts back the vectors that RunInterrupts hooked, if it did; safe to call more than once.
void restoreInterrupts();

// Forgets any critical error seen so far; called before each file call.
void clearCriticalError();
// The code (0 to 12) that DOS gave the critical-error handler since the last clear, or -1.
int criticalErrorCode();

}  // namespace tarnwick::dos

// The interrupt routines (assembly in interruptions.cpp, stand-ins in the host test build) and
// what the critical-error routine leaves for the code above.
extern "C" {
// Written by the critical-error routine through CS: DS is DOS's own while it runs.
extern volatile std::uint16_t dosCriticalErrorDi;
extern volatile std::uint8_t dosCriticalErrorSeen;
void dosCriticalErrorHandler();
void dosIgnoreInterrupt();
// The runtime's fault exit (runtime.cpp) calls this first.
extern void (*dosBeforeFatalExit)();
}
