#include "platform/posix/posix_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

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

int terminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

}  // namespace

PosixConsole::PosixConsole()
    : inputIsTerminal_(::isatty(STDIN_FILENO) == 1),
      outputIsTerminal_(::isatty(STDOUT_FILENO) == 1) {}

void PosixConsole::write(std::string_view text) {
  writeAll(text);
}

void PosixConsole::writeLineEnd() {
  writeAll("\r\n");
}

int PosixConsole::width() {
  // Standard output's terminal first; when output is redirected, whichever terminal the user sees.
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (const int columns = terminalWidth(fd); columns > 0) {
      return columns;
    }
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    const int columns = terminalWidth(tty);
    ::close(tty);
    if (columns > 0) {
      return columns;
    }
  }
  return kDefaultWidth;
}

void PosixConsole::placeCursorAtColumn(int column) {
  if (!outputIsTerminal_) {
    return;
  }
  std::string move = "\r";
  if (column > 1) {
    move += "\x1b[" + std::to_string(column - 1) + "C";
  }
  writeAll(move);
}

void PosixConsole::waitForKey() {
  const timespec pause{0, 150'000'000};
  ::nanosleep(&pause, nullptr);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  termios saved{};
  const bool haveModes = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveModes) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::array<char, 1> key{};
  while (::read(STDIN_FILENO, key.data(), key.size()) < 0 && errno == EINTR) {
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  if (haveModes) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
}

void ignoreStopSignals() {
  for (const int signal : {SIGINT, SIGPIPE, SIGXFSZ}) {
    std::signal(signal, SIG_IGN);
  }
}

}  // namespace tarnwick::posix
