#pragma once

#include <cstdint>

#include "system/interruptions.h"

namespace tarnwick::linux {

// The interrupt key must not end a run (SIGINT), and neither may a closed pipe (SIGPIPE) or a
// file-size limit (SIGXFSZ): each of those shows as a failed write instead.
void ignoreInterruptAndFailedWriteSignals();

// While held, every signal that can be blocked waits, the real-time ones and the two that the C
// library keeps for itself included; at the release, what came meanwhile acts.
class HeldSignals final : public Interruptions {
 public:
  void hold() override;
  void release() override;

 private:
  // The kernel's own signal set: one bit a signal, 1 to 64.
  using KernelSignalSet = std::uint64_t;
  KernelSignalSet heldFrom_ = 0;
  bool holding_ = false;
};

}  // namespace tarnwick::linux
