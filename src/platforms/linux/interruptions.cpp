#include "interruptions.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace tarnwick::linux_os {

namespace {

static_assert(_NSIG - 1 == 64);

// Every signal whose default action ends the process and that the tool does not ignore for the
// whole run (SIGINT, SIGPIPE, SIGXFSZ), besides the real-time ones; SIGKILL cannot be caught.
constexpr std::array kEndingSignals{
    SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};
// Every signal whose default action stops the process but SIGSTOP, which cannot be caught.
constexpr std::array kStoppingSignals{SIGTSTP, SIGTTIN, SIGTTOU};

// The actions that the handlers replaced, by signal number; `replaced` holds the signals. The
// terminal's own steps, for the handlers.
void (*restoreTerminal)() = nullptr;
void (*resumeTerminal)() = nullptr;
std::array<struct sigaction, NSIG> previousActions{};
sigset_t replaced{};

void actByDefault(int signal, struct sigaction* previous) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, previous);
}

// A signal that ends the process meanwhile first gives the terminal its modes back.
extern "C" void restoreAndEnd(int signal) {
  restoreTerminal();
  actByDefault(signal, nullptr);
  // Blocked until the handler returns, when it ends the process.
  static_cast<void>(::raise(signal));
}

// A signal that stops the process gives the terminal its modes back while the tool is stopped, and
// its own modes are set again when it goes on. Every other signal is blocked meanwhile.
extern "C" void restoreAndStop(int signal) {
  const int error = errno;
  restoreTerminal();
  struct sigaction own {};
  actByDefault(signal, &own);
  static_cast<void>(::raise(signal));
  sigset_t stop{};
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the process stops here, until SIGCONT
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(signal, &own, nullptr);
  // Also where the stop never came: Linux drops it in a process group that no shell controls.
  resumeTerminal();
  errno = error;
}

// The tool's modes again after any stop, SIGSTOP's included, whoever changed them meanwhile.
extern "C" void resumeModes(int /*signal*/) {
  const int error = errno;
  resumeTerminal();
  errno = error;
}

template <typename Each>
void forEachCaughtSignal(const Each& each) {
  for (const int signal : kEndingSignals) {
    each(signal, restoreAndEnd);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    each(signal, restoreAndEnd);
  }
  for (const int signal : kStoppingSignals) {
    each(signal, restoreAndStop);
  }
  each(SIGCONT, resumeModes);
}

}  // namespace

void ignoreInterruptAndFailedWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGINT, SIGPIPE, SIGXFSZ}) {
    ::sigaction(signal, &ignore, nullptr);
  }
}

// Straight to the kernel: the C library's sigprocmask leaves out the two signals that it keeps for
// itself (32 and 33), and any other process may send those as well. The tool starts no threads, so
// nothing of the C library waits on them meanwhile.
std::optional<KernelSignalSet> blockAtKernel(KernelSignalSet signals) {
  KernelSignalSet before = 0;
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &signals, &before, sizeof signals) != 0) {
    return std::nullopt;
  }
  return before;
}

void setMaskAtKernel(KernelSignalSet mask) {
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask);
}

SignalsRestoringTerminal::SignalsRestoringTerminal(void (*restore)(), void (*resume)())
    : libraryBlockedFrom_(blockAtKernel(kLibrarySignals)) {
  restoreTerminal = restore;
  resumeTerminal = resume;
  sigemptyset(&replaced);
  forEachCaughtSignal([](int signal, void (*handler)(int)) {
    auto& previous = previousActions[static_cast<std::size_t>(signal)];
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) == 0) {
      sigaddset(&replaced, signal);
    }
  });
}

SignalsRestoringTerminal::~SignalsRestoringTerminal() {
  // A signal that comes meanwhile acts when the actions found are back.
  const std::optional<KernelSignalSet> before = blockAtKernel(kEverySignal);
  forEachCaughtSignal([](int signal, void (*)(int)) {
    if (sigismember(&replaced, signal) == 1) {
      ::sigaction(signal, &previousActions[static_cast<std::size_t>(signal)], nullptr);
    }
  });
  if (before) {
    setMaskAtKernel(*before);
  }
  if (libraryBlockedFrom_) {
    setMaskAtKernel(*libraryBlockedFrom_);
  }
}

void HeldSignals::hold() {
  heldFrom_ = blockAtKernel(kEverySignal);
}

void HeldSignals::release() {
  if (heldFrom_) {
    setMaskAtKernel(*heldFrom_);
    heldFrom_.reset();
  }
}

}  // namespace tarnwick::linux_os
