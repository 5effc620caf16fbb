#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_save.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "\r\nPress any key to return to system";

// The built tool on the slave side of a pseudo-terminal of a given width, as its controlling
// terminal and its standard input, output (unless `outputFile` is given) and error. Its locale is
// a UTF-8 one, whatever the test runner's, so that it may write glyphs.
class Terminal {
 public:
  Terminal(const TempDir& dir, int columns, const std::string& outputFile = "") {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty";
      return;
    }
    // Output processing off, so that what the test reads is what the tool wrote.
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &modes);
    ::tcgetattr(master_, &before_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      if (!outputFile.empty()) {
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
      }
      ::close_range(3, ~0U, 0);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      if (::chdir(dir.path().c_str()) == 0) {
        ::execl(TARNWICK_BINARY, TARNWICK_BINARY, nullptr);
      }
      ::_exit(127);
    }
    ::close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Reads what the tool shows until `text` has appeared or the time is up.
  bool readUntil(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A slow start (under a sanitizer, on a loaded machine) only means more rounds here.
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      readSome(10ms);
    }
    return true;
  }

  // Waits until the tool has put the terminal into its key mode (no echo), which it does after
  // discarding the keys typed ahead; a key sent from then on is the one it reads. False also when
  // the tool has ended meanwhile.
  bool waitForKeyMode(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((modes().c_lflag & ECHO) != 0) {
      if (!running() || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      readSome(10ms);
    }
    return true;
  }

  void key(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void signal(int number) const { ::kill(pid_, number); }

  bool running() {
    if (exited_) {
      return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      return true;
    }
    exited_ = true;
    status_ = status;
    return false;
  }

  // The raw wait status once the tool has ended, reading its last output meanwhile.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      }
      readSome(10ms);
    }
    while (readSome(50ms)) {
    }
    return status_;
  }

  const std::string& output() const { return output_; }
  termios modes() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
  }
  const termios& modesBefore() const { return before_; }

 private:
  // False when nothing more came within the time, or the terminal has closed.
  bool readSome(std::chrono::milliseconds wait) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
      return false;
    }
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(master_, buffer.data(), buffer.size());
    if (got <= 0) {
      return false;
    }
    output_.append(buffer.data(), static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string output_;
  termios before_{};
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(Terminal, TheClosingPromptWaitsForOneUnechoedKeyAndIgnoresTheInterruptKey) {
  const TempDir dir;
  Terminal terminal(dir, 80);
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForKeyMode());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(terminal.running());
  const termios waiting = terminal.modes();
  EXPECT_EQ(waiting.c_lflag & (ECHO | ICANON | ISIG), 0U);

  terminal.signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(terminal.running());

  terminal.key("k");
  const auto status = terminal.waitForEnd();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(terminal.output(), kNoFileOutput + kPrompt + "\r\n");
  EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Terminal, KeysTypedBeforeThePromptDoNotEndTheWait) {
  const TempDir dir;
  Terminal terminal(dir, 80);
  // Typed while the tool starts, long before it asks: a whole line, so that it would be read
  // in any mode the terminal might be in.
  terminal.key("x\r");
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForKeyMode()) << "no wait at the prompt, or a key typed ahead ended it";
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(terminal.running()) << "a key typed ahead ended the wait";

  terminal.key("k");
  const auto status = terminal.waitForEnd();
  ASSERT_TRUE(status) << "the key pressed at the prompt did not end the wait";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));
}

TEST(Terminal, EndingSignalsDuringTheWaitRestoreTheTerminalFirst) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    const TempDir dir;
    Terminal terminal(dir, 80);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    terminal.signal(signal);
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));
  }
}

TEST(Terminal, ANarrowTerminalEndsWithIllegalFunctionCallAtLine297) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  const std::string report =
      kPatchableSummary + "\r\n" +
      reportLine("Illegal function call", "297 of ", "showSummary/cursor-to-column-57") + "\r\n";

  Terminal terminal(dir, 40);
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForKeyMode());
  terminal.key("\x03");  // Ctrl+C is a key like any other here
  const auto status = terminal.waitForEnd();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << *status;
  EXPECT_EQ(terminal.output(), report + kPrompt + "\r\n");
  EXPECT_EQ(dir.read("civil0.sve"), save);
  EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));

  // With output to a file, the width is still that of the terminal, and nobody is asked for a key.
  const TempDir capture;
  Terminal redirected(dir, 40, capture / "out");
  const auto redirectedStatus = redirected.waitForEnd();
  ASSERT_TRUE(redirectedStatus) << "the tool waited with its output redirected";
  EXPECT_TRUE(WIFEXITED(*redirectedStatus) && WEXITSTATUS(*redirectedStatus) == 255);
  EXPECT_EQ(redirected.output(), "");
  EXPECT_EQ(capture.text("out"), report);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

TEST(Terminal, AWideEnoughTerminalPatchesWithoutAPrompt) {
  // A terminal that reports no width counts as 80 columns.
  for (const int columns : {57, 0}) {
    SCOPED_TRACE(columns);
    const TempDir dir;
    const TestSave save = TestSave::patchable();
    dir.write("civil0.sve", save.bytes());
    Terminal terminal(dir, columns);
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status) << "the tool waited after a patch";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(terminal.output(), kPatchableSummary + "\r\x1b[56C\r\n");
    EXPECT_EQ(dir.read("civil0.sve"), patched(save.bytes(), 0));
  }
}

TEST(Terminal, NamesShowAsGlyphsSoTheyCannotDriveTheTerminal) {
  const TempDir dir;
  dir.write("civil0.sve", TestSave::patchable()
                              .year(1000)
                              .people(0, "\x1b]0;pwn\x07\xC8")
                              .leader(0, "\x1b[2J\x9b\xb0\x7f")
                              .bytes());
  Terminal terminal(dir, 80);
  const auto status = terminal.waitForEnd();
  ASSERT_TRUE(status);
  EXPECT_EQ(terminal.output(),
            summaryOf("  1000 AD ", "\u2190]0;pwn\u2022\u255a", "\u2190[2J\u00a2\u2591\u2302") +
                "\r\x1b[56C\r\nYear not 3980 BCE\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
