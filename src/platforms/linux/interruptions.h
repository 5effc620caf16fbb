#pragma once

#include <cstdint>
#include <optional>

#include "system/interruptions.h"

namespace tarnwick::linux_os {

// The one place that knows the tool's signals on Linux: those it ignores for the whole run, those
// it holds while it writes, and those that must hand the terminal back before they end or stop
// the process.

// The interrupt key must not end a run (SIGINT), and neither may a closed pipe (SIGPIPE) or a
// file-size limit (SIGXFSZ): each of those shows as a failed write instead.
void ignoreInterruptAndFailedWriteSignals();

// The kernel's own signal set: one bit a signal, signal n at bit n - 1, 1 to 64. The C library's
// set leaves out the two signals that it keeps for itself (32 and 33), which no handler can be
// given through it either, so whatever must hold those goes to the kernel with this set.
using KernelSignalSet = std::uint64_t;
inline constexpr KernelSignalSet kEverySignal = ~KernelSignalSet{0};
inline constexpr KernelSignalSet kLibrarySignals =
    (KernelSignalSet{1} << 31) | (KernelSignalSet{1} << 32);
// Blocks the signals at the kernel; the mask before, or nothing where the kernel refused.
std::optional<KernelSignalSet> blockAtKernel(KernelSignalSet signals);
void setMaskAtKernel(KernelSignalSet mask);

// While held, every signal that can be blocked waits, the real-time ones and the two that the C
// library keeps for itself included; at the release, what came meanwhile acts.
class HeldSignals final : public Interruptions {
 public:
  void hold() override;
  void release() override;

 private:
  std::optional<KernelSignalSet> heldFrom_;
};

// For as long as it lives, while the terminal is in modes of the tool's own: a signal that ends the
// process first calls `restore`; one that stops it calls `restore`, and `resume` when it goes on,
// as SIGCONT does after any stop. Both run in a signal handler. A signal that the tool was started
// ignoring stays ignored; the two that the C library keeps, which no handler can be given, are
// blocked meanwhile, so one that comes acts once the modes are back.
class SignalsRestoringTerminal {
 public:
  SignalsRestoringTerminal(void (*restore)(), void (*resume)());
  SignalsRestoringTerminal(const SignalsRestoringTerminal&) = delete;
  SignalsRestoringTerminal& operator=(const SignalsRestoringTerminal&) = delete;
  ~SignalsRestoringTerminal();

 private:
  std::optional<KernelSignalSet> libraryBlockedFrom_;
};

}  // namespace tarnwick::linux_os
