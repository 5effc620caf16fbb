#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "file_system.h"
#include "system/code_page_437.h"

namespace tarnwick::linux {

namespace {

constexpr int kDefaultWidth = 80;

// Waits until a non-blocking standard output takes bytes again; false when it cannot be waited on.
bool waitUntilWritable() {
  pollfd ready{STDOUT_FILENO, POLLOUT, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes everything it can, waiting while a non-blocking output is full; a console that fails or
// goes away, or a write that takes nothing, only loses the text.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    const bool full = written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (!full || !waitUntilWritable()) {
      return;
    }
  }
}

// Whether the user's locale takes UTF-8, looked up as the C library would for LC_CTYPE: the first
// of LC_ALL, LC_CTYPE and LANG that is set and not empty, with "UTF-8" or "utf8" as its codeset.
bool localeTakesUtf8() {
  std::string_view locale;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  std::string codeset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  for (char& c : codeset) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeset == "utf-8" || codeset == "utf8";
}

void appendUtf8(std::string& out, char32_t c) {
  const auto unit = [&](std::uint32_t bits) {
    out += static_cast<char>(static_cast<std::uint8_t>(bits));
  };
  const auto code = static_cast<std::uint32_t>(c);
  if (code < 0x80) {
    unit(code);
  } else if (code < 0x800) {
    unit(0xC0 | (code >> 6));
    unit(0x80 | (code & 0x3F));
  } else {
    unit(0xE0 | (code >> 12));
    unit(0x80 | ((code >> 6) & 0x3F));
    unit(0x80 | (code & 0x3F));
  }
}

// Text for a terminal that may read bytes above 127 as controls (in Latin-1, 0x9B is CSI): only
// printable ASCII goes through.
std::string printableAscii(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c < ' ' || c > '~') {
      c = '?';
    }
  }
  return shown;
}

// The width of the terminal on fd, 0 when it reports none; nothing when fd is no terminal.
std::optional<int> terminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

// The terminal's modes as the tool found them and as its key mode sets them, for the signal
// handlers; only set during a key wait.
termios savedModes{};
termios keyModes{};
volatile std::sig_atomic_t haveSavedModes = 0;

// Every signal whose default action ends the process and that the tool does not ignore for the
// whole run (SIGINT, SIGPIPE, SIGXFSZ), besides the real-time ones; SIGKILL cannot be caught.
constexpr std::array kEndingSignals{
    SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};
// Every signal whose default action stops the process but SIGSTOP, which cannot be caught.
constexpr std::array kStoppingSignals{SIGTSTP, SIGTTIN, SIGTTOU};

// The actions that the key wait replaced, by signal number; `replaced` holds the signals.
std::array<struct sigaction, NSIG> previousActions{};
sigset_t replaced{};

void actByDefault(int signal, struct sigaction* previous) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, previous);
}

// A signal that ends the process during the key wait first gives the terminal its modes back.
extern "C" void restoreAndEnd(int signal) {
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  }
  actByDefault(signal, nullptr);
  // Blocked until the handler returns, when it ends the process.
  static_cast<void>(::raise(signal));
}

// A signal that stops the process gives the terminal its modes back while the tool is stopped, and
// key mode is set again when it goes on. Every other signal is blocked meanwhile.
extern "C" void restoreAndStop(int signal) {
  const int error = errno;
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  }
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
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
  errno = error;
}

// Key mode again after any stop, SIGSTOP's included, whoever changed the modes meanwhile.
extern "C" void resumeKeyMode(int /*signal*/) {
  const int error = errno;
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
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
  each(SIGCONT, resumeKeyMode);
}

// The two signals that the C library keeps for itself (32 and 33) cannot be given a handler
// through it, and the C library's sigprocmask leaves them out, so they are blocked at the kernel
// for as long as this lives: one that comes meanwhile acts once the modes are back.
class LibrarySignalsBlocked {
 public:
  LibrarySignalsBlocked() {
    // The kernel's own set: one bit a signal, signal n at bit n - 1.
    const std::uint64_t both = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
    blocked_ = ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &both, &before_, sizeof both) == 0;
  }
  LibrarySignalsBlocked(const LibrarySignalsBlocked&) = delete;
  LibrarySignalsBlocked& operator=(const LibrarySignalsBlocked&) = delete;
  ~LibrarySignalsBlocked() {
    if (blocked_) {
      ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before_, nullptr, sizeof before_);
    }
  }

 private:
  std::uint64_t before_ = 0;
  bool blocked_ = false;
};

// Keys one at a time, unechoed, with the signal and flow-control keys read as ordinary keys. The
// modes found are restored when it ends, and also before any signal ends or stops the process
// meanwhile; a signal that the tool was started ignoring stays ignored.
class KeyMode {
 public:
  KeyMode() {
    if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) {
      return;
    }
    keyModes = savedModes;
    keyModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    keyModes.c_iflag &= ~static_cast<tcflag_t>(IXON);  // Ctrl+S and Ctrl+Q are keys too
    keyModes.c_cc[VMIN] = 1;
    keyModes.c_cc[VTIME] = 0;
    haveSavedModes = 1;
    sigemptyset(&replaced);
    forEachCaughtSignal([](int signal, void (*handler)(int)) {
      auto& previous = previousActions.at(static_cast<std::size_t>(signal));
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
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  ~KeyMode() {
    if (haveSavedModes == 0) {
      return;
    }
    // No handler may set key mode again once the modes are back; a signal that comes meanwhile
    // acts when the actions found are back.
    sigset_t all{};
    sigset_t before{};
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    haveSavedModes = 0;
    forEachCaughtSignal([](int signal, void (*)(int)) {
      if (sigismember(&replaced, signal) == 1) {
        ::sigaction(signal, &previousActions.at(static_cast<std::size_t>(signal)), nullptr);
      }
    });
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }

 private:
  // First in, last out: blocked before key mode is set, released after the modes are back.
  LibrarySignalsBlocked librarySignals_;
};

// Reads one key; a terminal with O_NONBLOCK set is waited on all the same. End of input or a read
// error ends the wait as a key would.
void readOneKey() {
  std::array<char, 1> key{};
  for (;;) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (::read(STDIN_FILENO, key.data(), key.size()) >= 0 ||
        (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return;
    }
  }
}

// The last part of the path that descriptor 1 was opened by, where /proc tells it and a stat of
// that path reaches the file that fstat found: else it cannot be believed.
OutputName nameOfStandardOutput(const struct stat& output) {
  std::array<char, PATH_MAX> path{};
  const ssize_t length = ::readlink("/proc/self/fd/1", path.data(), path.size() - 1);
  if (length <= 0 || path[0] != '/') {
    return OutputName::Unknown;
  }
  struct stat named {};
  if (::stat(path.data(), &named) != 0 || !(identityOf(named) == identityOf(output))) {
    return OutputName::Unknown;
  }
  const std::string_view whole(path.data(), static_cast<std::size_t>(length));
  return outputNameOf(whole.substr(whole.rfind('/') + 1));
}

// Standard output's file, when it is a regular one: a terminal, a pipe or a device is never the
// save. One whose fstat fails may be a file, unless it answers as a terminal.
OutputFile outputFile(bool isTerminal) {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) {
    return {isTerminal ? OutputFile::Kind::None : OutputFile::Kind::Unknown,
            {},
            std::nullopt,
            OutputName::Unknown};
  }
  if (!S_ISREG(status.st_mode)) {
    return {};
  }
  return {OutputFile::Kind::File, identityOf(status), status.st_size, nameOfStandardOutput(status)};
}

}  // namespace

std::string glyphsAsUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    appendUtf8(out, glyphOf(static_cast<std::uint8_t>(byte)));
  }
  return out;
}

LinuxConsole::LinuxConsole()
    : inputIsConsole_(::isatty(STDIN_FILENO) == 1),
      outputIsConsole_(::isatty(STDOUT_FILENO) == 1),
      glyphsAsUtf8_(outputIsConsole_ && localeTakesUtf8()) {}

void LinuxConsole::put(std::string_view bytes) {
  writeAll(bytes);
}

OutputFile LinuxConsole::describe() {
  return outputFile(outputIsConsole());
}

void LinuxConsole::write(std::string_view text) {
  if (!outputIsConsole()) {
    put(text);
    return;
  }
  // On a terminal no byte of a save's text may act as a control: each shows as its glyph where the
  // terminal takes UTF-8, else as itself only when it is printable ASCII.
  put(glyphsAsUtf8_ ? glyphsAsUtf8(text) : printableAscii(text));
}

void LinuxConsole::writeLineEnd() {
  put("\r\n");
}

void LinuxConsole::writePlainLine(std::string_view line) {
  put(std::string(line) + "\n");
}

int LinuxConsole::width() {
  // Standard output's terminal; when output is redirected, the terminal the user sees it from.
  // Standard input and output were told apart from terminals at the start already.
  std::optional<int> columns;
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    const bool known = fd == STDOUT_FILENO || fd == STDIN_FILENO;
    const bool terminal = fd == STDOUT_FILENO ? outputIsConsole() : inputIsConsole();
    if ((!known || terminal) && (columns = terminalWidth(fd))) {
      break;
    }
  }
  if (!columns) {
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      columns = terminalWidth(tty);
      ::close(tty);
    }
  }
  return columns.value_or(0) > 0 ? *columns : kDefaultWidth;
}

void LinuxConsole::placeCursorAtColumn(int column) {
  if (!outputIsConsole()) {
    return;
  }
  std::string move = "\r";
  if (column > 1) {
    move += "\x1b[" + std::to_string(column - 1) + "C";
  }
  put(move);
}

void LinuxConsole::waitForKey() {
  const timespec pause{0, 150'000'000};
  ::nanosleep(&pause, nullptr);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  {
    const KeyMode keyMode;
    readOneKey();
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
}

void openClosedStandardDescriptors() {
  // One poll tells of all three: a closed descriptor comes back as POLLNVAL. Where poll cannot
  // answer, each is asked on its own.
  std::array<pollfd, 3> standard{
      {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
  int polled = 0;
  while ((polled = ::poll(standard.data(), standard.size(), 0)) < 0 && errno == EINTR) {
  }
  if (polled < 0) {
    for (pollfd& descriptor : standard) {
      const bool closed = ::fcntl(descriptor.fd, F_GETFD) == -1 && errno == EBADF;
      descriptor.revents = closed ? POLLNVAL : 0;
    }
  }
  for (const pollfd& descriptor : standard) {
    const int fd = descriptor.fd;
    if ((descriptor.revents & POLLNVAL) == 0) {
      continue;
    }
    // The lowest free descriptor, fd itself, as those below it are open by now. Without
    // /dev/null (a bare chroot) a handle that can neither be read nor written holds the place.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) {
      opened = ::open("/", O_PATH);
    }
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace tarnwick::linux
