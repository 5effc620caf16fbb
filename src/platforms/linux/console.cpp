#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "display/decimal.h"
#include "file_system.h"
#include "interruptions.h"
#include "save/ascii_case.h"
#include "save/save_file_name.h"
#include "system/code_page_437.h"

namespace tarnwick::linux_os {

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
  // Cut with remove_prefix and remove_suffix, which, unlike substr, bring no throwing helper.
  std::string_view codeset = locale;
  codeset.remove_prefix(dot + 1);
  if (const std::size_t modifier = codeset.find('@'); modifier != std::string_view::npos) {
    codeset.remove_suffix(codeset.size() - modifier);
  }
  return equalsIgnoringAsciiCase(codeset, "utf-8") || equalsIgnoringAsciiCase(codeset, "utf8");
}

// Text for the terminal, put together in place and written whole once it ends (or in pieces of
// its capacity, never through the middle of a glyph), so that a line reaches the terminal in one
// write as it did when it was one string.
class TerminalText {
 public:
  TerminalText() = default;
  TerminalText(const TerminalText&) = delete;
  TerminalText& operator=(const TerminalText&) = delete;
  ~TerminalText() { flush(); }

  TerminalText& operator<<(std::string_view units) {
    if (units.size() > chars_.size() - size_) {
      flush();
    }
    for (const char c : units) {
      if (size_ == chars_.size()) {
        flush();
      }
      chars_[size_++] = c;
    }
    return *this;
  }

 private:
  void flush() {
    writeAll({chars_.data(), size_});
    size_ = 0;
  }

  std::array<char, 512> chars_{};
  std::size_t size_ = 0;
};

// A byte for a terminal that may read bytes above 127 as controls (in Latin-1, 0x9B is CSI): only
// printable ASCII goes through.
char printableAscii(char c) {
  return c < ' ' || c > '~' ? '?' : c;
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

// What a signal handler does to the terminal during a key wait: the modes found back before the
// process ends or stops, key mode again when it goes on.
void restoreFoundModes() {
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  }
}
void setKeyModeAgain() {
  if (haveSavedModes != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
}

// Keys one at a time, unechoed, with the signal and flow-control keys read as ordinary keys. The
// modes found are restored when it ends, and also before any signal ends or stops the process
// meanwhile.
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
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  ~KeyMode() {
    if (haveSavedModes == 0) {
      return;
    }
    // No handler may set key mode again once the modes are back; a signal that comes meanwhile
    // acts once the modes are back.
    const std::optional<KernelSignalSet> before = blockAtKernel(kEverySignal);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    haveSavedModes = 0;
    if (before) {
      setMaskAtKernel(*before);
    }
  }

 private:
  // First in, last out: the handlers are in place before key mode is set, and go after the modes
  // are back.
  SignalsRestoringTerminal signals_{restoreFoundModes, setKeyModeAgain};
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
  OutputFile file{OutputFile::Kind::File, identityOf(status), status.st_size, OutputName::Unknown};
  file.ownName = finalNameOf(STDOUT_FILENO, file.identity);
  if (file.ownName.told()) {
    file.name = outputNameOf(file.ownName.text());
  }
  return file;
}

}  // namespace

Utf8Glyph::Utf8Glyph(std::uint8_t byte) {
  const auto unit = [&](std::uint32_t bits) {
    units_[size_++] = static_cast<char>(static_cast<std::uint8_t>(bits));
  };
  const auto code = static_cast<std::uint32_t>(glyphOf(byte));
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

LinuxStandardOutput::LinuxStandardOutput() : isTerminal_(::isatty(STDOUT_FILENO) == 1) {}

void LinuxStandardOutput::put(std::string_view bytes) {
  writeAll(bytes);
}

OutputFile LinuxStandardOutput::describe() {
  return outputFile(isTerminal_);
}

LinuxConsole::LinuxConsole(bool outputIsTerminal)
    : inputIsConsole_(::isatty(STDIN_FILENO) == 1),
      outputIsConsole_(outputIsTerminal),
      glyphsAsUtf8_(outputIsConsole_ && localeTakesUtf8()) {}

// On a terminal no byte of a save's text may act as a control: each shows as its glyph where the
// terminal takes UTF-8, else as itself only when it is printable ASCII.
void LinuxConsole::write(std::string_view text) {
  TerminalText shown;
  for (const char byte : text) {
    if (glyphsAsUtf8_) {
      shown << Utf8Glyph(static_cast<std::uint8_t>(byte)).text();
    } else {
      const char plain = printableAscii(byte);
      shown << std::string_view(&plain, 1);
    }
  }
}

void LinuxConsole::writeLineEnd() {
  writeAll("\r\n");
}

void LinuxConsole::writePlainLine(std::string_view line) {
  TerminalText shown;
  shown << line << "\n";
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
  TerminalText move;
  move << "\r";
  if (column > 1) {
    move << "\x1b[" << Decimal(static_cast<std::uint32_t>(column - 1)).text() << "C";
  }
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

}  // namespace tarnwick::linux_os
