#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

#include "platform/code_page_437.h"

namespace tarnwick::posix {

namespace {

constexpr int kDefaultWidth = 80;

// Writes everything it can; a console that fails or goes away only loses the text.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The width of the terminal on fd, 0 when it reports none; nothing when fd is no terminal.
std::optional<int> terminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

// The terminal's modes as the tool found them, for the signal handlers; only set during a key wait.
termios savedModes{};
volatile std::sig_atomic_t haveSavedModes = 0;

constexpr std::array kEndingSignals{SIGTERM, SIGHUP};

// A signal that ends the process during the key wait first gives the terminal its modes back.
extern "C" void restoreAndEnd(int signal) {
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  }
  // Both are safe in a handler; the signal stays blocked until the handler returns, then ends it.
  static_cast<void>(std::signal(signal, SIG_DFL));
  static_cast<void>(std::raise(signal));
}

// Keys one at a time, unechoed, with the signal and flow-control keys read as ordinary keys; the
// modes found are
// restored when it ends, and also when SIGTERM or SIGHUP ends the process meanwhile.
class KeyMode {
 public:
  KeyMode() {
    if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) {
      return;
    }
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = restoreAndEnd;
      sigemptyset(&action.sa_mask);
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
      // A signal that the tool was started ignoring would not end it, so it stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) {
        ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
      }
    }
    haveSavedModes = 1;
    termios keys = savedModes;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);  // Ctrl+S and Ctrl+Q are keys too
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  ~KeyMode() {
    if (haveSavedModes == 0) {
      return;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    haveSavedModes = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }

 private:
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

}  // namespace

PosixConsole::PosixConsole()
    : output_(STDOUT_FILENO, writeAll),
      inputIsTerminal_(::isatty(STDIN_FILENO) == 1),
      outputIsTerminal_(::isatty(STDOUT_FILENO) == 1) {}

void PosixConsole::write(std::string_view text) {
  // On a terminal every byte is shown as its glyph, so text from a save can never drive it.
  output_.write(outputIsTerminal_ ? glyphsAsUtf8(text) : std::string(text));
}

void PosixConsole::writeLineEnd() {
  output_.write("\r\n");
}

void PosixConsole::writePlainLine(std::string_view line) {
  output_.write(std::string(line) + "\n");
}

int PosixConsole::width() {
  // Standard output's terminal; when output is redirected, the terminal the user sees it from.
  std::optional<int> columns;
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if ((columns = terminalWidth(fd))) {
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

void PosixConsole::placeCursorAtColumn(int column) {
  if (!outputIsTerminal_) {
    return;
  }
  std::string move = "\r";
  if (column > 1) {
    move += "\x1b[" + std::to_string(column - 1) + "C";
  }
  output_.write(move);
}

void PosixConsole::waitForKey() {
  const timespec pause{0, 150'000'000};
  ::nanosleep(&pause, nullptr);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  {
    const KeyMode keyMode;
    std::array<char, 1> key{};
    // End of input or a read error ends the wait as a key would.
    while (::read(STDIN_FILENO, key.data(), key.size()) < 0 && errno == EINTR) {
    }
    ::tcflush(STDIN_FILENO, TCIFLUSH);
  }
}

void ignoreStopSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGINT, SIGPIPE, SIGXFSZ}) {
    ::sigaction(signal, &ignore, nullptr);
  }
}

}  // namespace tarnwick::posix
