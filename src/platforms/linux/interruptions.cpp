#include "interruptions.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace tarnwick::linux {

void ignoreInterruptAndFailedWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGINT, SIGPIPE, SIGXFSZ}) {
    ::sigaction(signal, &ignore, nullptr);
  }
}

static_assert(_NSIG - 1 == 64);

// Straight to the kernel: the C library's sigprocmask leaves out the two signals that it keeps for
// itself (32 and 33), and any other process may send those as well. The tool starts no threads, so
// nothing of the C library waits on them meanwhile.
void HeldSignals::hold() {
  const KernelSignalSet all = ~KernelSignalSet{0};
  holding_ = ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &heldFrom_, sizeof all) == 0;
}

void HeldSignals::release() {
  if (holding_) {
    holding_ = false;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &heldFrom_, nullptr, sizeof heldFrom_);
  }
}

}  // namespace tarnwick::linux
