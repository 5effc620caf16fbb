#include "platform/posix/signals.h"

#include <csignal>
#include <initializer_list>

namespace tarnwick::posix {

void ignoreInterruptAndFailedWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGINT, SIGPIPE, SIGXFSZ}) {
    ::sigaction(signal, &ignore, nullptr);
  }
}

}  // namespace tarnwick::posix
