#include "interruptions.h"

#include <array>

#include "calls.h"

extern "C" {
volatile std::uint16_t dosCriticalErrorDi;
volatile std::uint8_t dosCriticalErrorSeen;
}

// The handlers are interrupt routines: 16-bit IRET, and no register changed but AL (the critical
// error's answer). The compiled code around them uses 32-bit calls and returns, so they cannot be
// C++ functions. An IRET from INT 23h makes DOS go on with the call it was in; one from INT 1Bh
// drops the Ctrl+Break before DOS ever sees it. AL = 3 answers a critical error with "fail". The
// host test build, which cannot run them, links stand-ins in their place.
#if !defined(TARNWICK_DOS_STAND_IN)
asm(R"(
        .text
        .globl  dosCriticalErrorHandler
dosCriticalErrorHandler:
        movw    %di, %cs:dosCriticalErrorDi
        movb    $1, %cs:dosCriticalErrorSeen
        movb    $3, %al
        iretw
        .globl  dosIgnoreInterrupt
dosIgnoreInterrupt:
        iretw
)");
#endif

namespace tarnwick::dos {

namespace {

constexpr std::uint8_t kCtrlBreak = 0x1B;
constexpr std::uint8_t kCtrlC = 0x23;
constexpr std::uint8_t kCriticalError = 0x24;

struct Hook {
  std::uint8_t vector;
  void (*handler)();
  FarAddress previous;
};

std::array<Hook, 3> hooks{{
    {kCtrlBreak, &dosIgnoreInterrupt, {}},
    {kCtrlC, &dosIgnoreInterrupt, {}},
    {kCriticalError, &dosCriticalErrorHandler, {}},
}};
bool hooked = false;

}  // namespace

RunInterrupts::RunInterrupts() {
  clearCriticalError();
  for (Hook& hook : hooks) {
    hook.previous = interruptVector(hook.vector);
  }
  for (const Hook& hook : hooks) {
    setInterruptVector(hook.vector, farAddressOf(reinterpret_cast<const void*>(hook.handler)));
  }
  hooked = true;
  dosBeforeFatalExit = &restoreInterrupts;
}

RunInterrupts::~RunInterrupts() {
  restoreInterrupts();
}

void restoreInterrupts() {
  if (!hooked) {
    return;
  }
  for (const Hook& hook : hooks) {
    setInterruptVector(hook.vector, hook.previous);
  }
  hooked = false;
}

void clearCriticalError() {
  dosCriticalErrorSeen = 0;
}

int criticalErrorCode() {
  if (dosCriticalErrorSeen == 0) {
    return -1;
  }
  return static_cast<int>(dosCriticalErrorDi & 0xFFu);
}

}  // namespace tarnwick::dos
