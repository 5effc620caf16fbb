#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/tool_run.h"
#include "tests/support/tool_runner.h"

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "\r\nPress any key to return to system";
const std::string kTerminalPath = "TERMINAL";

// How the tool is started on the terminal.
struct Start {
  std::string outputFile;  // standard output to this file instead of the terminal
  // The locale settings it sees; by default a UTF-8 one, whatever the test runner's, so that it may
  // write glyphs.
  std::vector<std::pair<std::string, std::string>> locale{{"LC_ALL", "C.UTF-8"}};
  bool nonBlocking = false;  // O_NONBLOCK set on the terminal
  // The tool is the session's leader itself, so that its process group is orphaned: the kernel
  // then drops the stop signals instead of stopping it.
  bool sessionLeader = false;
  std::vector<int> ignored;  // signals that the tool is started ignoring, as under `trap '' HUP`
  // Standard input from /dev/null and errors with the output, as `</dev/null >out 2>&1` gives
  // them: the terminal is then only the controlling one.
  bool noStandardTerminal = false;
  std::vector<std::string> arguments;
  // Run under strace with these arguments (its messages and the trace into `trace`), so that a
  // test can hold or fail the tool's calls; the word kTerminalPath stands for the terminal's path.
  std::vector<std::string> strace;
  std::string trace;
};

// The built tool on the slave side of a pseudo-terminal of a given width, as its controlling
// terminal and its standard input, output and error. As under a shell, the session's leader starts
// it as the terminal's foreground process group, so that the stop signals can stop it; the leader
// then ends as the tool ends.
class Terminal {
 public:
  Terminal(const TempDir& dir, int columns, const Start& setup = {}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int slave = -1;
    std::array<int, 2> toolPid{};
    std::array<int, 2> toolStatus{};
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0 ||
        ::pipe2(toolPid.data(), O_CLOEXEC) != 0 || ::pipe2(toolStatus.data(), O_CLOEXEC) != 0) {
      ADD_FAILURE() << "openpty or pipe";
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
      const rlimit noCore{0, 0};  // the signals that dump a core leave none behind
      ::setrlimit(RLIMIT_CORE, &noCore);
      const pid_t tool = setup.sessionLeader ? ::getpid() : ::fork();
      if (setup.sessionLeader) {
        [[maybe_unused]] const auto sent = ::write(toolPid[1], &tool, sizeof tool);
        startTool(dir, slave, setup);
      }
      if (tool == 0) {
        startTool(dir, slave, setup);
      }
      [[maybe_unused]] const auto sent = ::write(toolPid[1], &tool, sizeof tool);
      endAsTheToolEnds(tool, toolStatus[1]);
    }
    ::close(slave);
    ::close(toolPid[1]);
    ::close(toolStatus[1]);
    toolStatus_ = toolStatus[0];
    if (::read(toolPid[0], &tool_, sizeof tool_) != sizeof tool_) {
      tool_ = -1;
      ADD_FAILURE() << "the tool did not start";
    }
    ::close(toolPid[0]);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (pid_ > 0 && !exited_) {
      ::kill(tool_ > 0 ? tool_ : pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(toolStatus_);
  }

  // Reads what the tool shows until `text` has appeared or the time is up.
  ::testing::AssertionResult readUntil(std::string_view text,
                                       std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A slow start (under a sanitizer, on a loaded machine) only means more rounds here.
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << "waited " << timeout.count() << " ms for the tool to show \"" << text << "\"";
      }
      readSome(10ms);
    }
    return ::testing::AssertionSuccess();
  }

  // Waits until the tool has put the terminal into its key mode (no echo), which it does after
  // discarding the keys typed ahead; a key sent from then on is the one it reads. A failure also
  // when the tool has ended meanwhile.
  ::testing::AssertionResult waitForKeyMode(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((modes().c_lflag & ECHO) != 0) {
      if (!running()) {
        return ::testing::AssertionFailure()
               << "the tool ended before it put the terminal into its key mode (no echo)";
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << "waited " << timeout.count()
               << " ms for the tool to put the terminal into its key mode (no echo)";
      }
      readSome(10ms);
    }
    return ::testing::AssertionSuccess();
  }

  void key(std::string_view keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Sends the tool a signal; false when it could not be sent.
  bool signal(int number) const { return tool_ > 0 && ::kill(tool_, number) == 0; }

  // Whether the tool is stopped (as by SIGTSTP) within the time.
  ::testing::AssertionResult waitUntilStopped(std::chrono::milliseconds timeout = 5s) const {
    return waitForProcessState(tool_, 'T', "the tool to stop", timeout);
  }

  bool running() {
    if (exited_) {
      return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      return true;
    }
    exited_ = true;
    // The tool's own status where the leader passed it on: the leader cannot end by the two
    // signals that the C library keeps for itself, which it takes no default action for.
    int toolStatus = 0;
    status_ = ::read(toolStatus_, &toolStatus, sizeof toolStatus) == sizeof toolStatus ? toolStatus
                                                                                       : status;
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

  // Closes the terminal's master side, as a terminal window that is closed does: the kernel hangs
  // the terminal up, and every read of it gives the end of input from then on.
  void hangUp() {
    ::close(master_);
    master_ = -1;
  }

  const std::string& output() const { return output_; }
  termios modes() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
  }
  const termios& modesBefore() const { return before_; }

 private:
  // In the child of the session's leader: the tool in a process group of its own, which it makes
  // the terminal's foreground group before it starts.
  [[noreturn]] static void startTool(const TempDir& dir, int slave, const Start& setup) {
    ::setpgid(0, 0);
    static_cast<void>(
        ::signal(SIGTTOU, SIG_IGN));  // a background group may not take the terminal otherwise
    ::tcsetpgrp(slave, ::getpgrp());
    static_cast<void>(::signal(SIGTTOU, SIG_DFL));
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (!setup.outputFile.empty()) {
      const int out = ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
    }
    if (setup.noStandardTerminal) {
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(1, 2);
    }
    if (setup.nonBlocking) {
      ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
    }
    ::close_range(3, ~0U, 0);
    for (const int signal : setup.ignored) {
      static_cast<void>(::signal(signal, SIG_IGN));
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      ::unsetenv(variable);
    }
    for (const auto& [variable, value] : setup.locale) {
      ::setenv(variable.c_str(), value.c_str(), 1);
    }
    std::vector<std::string> words = toolCommand(TARNWICK_BINARY, setup.arguments);
    if (!setup.strace.empty()) {
      // LeakSanitizer cannot run under ptrace; a sanitized tool keeps its other checks.
      const char* sanitizer = std::getenv("ASAN_OPTIONS");
      const std::string noLeakCheck =
          (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
      ::setenv("ASAN_OPTIONS", noLeakCheck.c_str(), 1);
      std::vector<std::string> traced{kStrace, "-f", "-qqq", "-o", setup.trace};
      for (const std::string& word : setup.strace) {
        const char* const terminal = ::ttyname(0);
        traced.push_back(word == kTerminalPath && terminal != nullptr ? terminal : word);
      }
      traced.emplace_back("--");
      words.insert(words.begin(), traced.begin(), traced.end());
    }
    executeIn(dir.path().string(), words);
    ::_exit(127);
  }

  // In the session's leader: waits for the tool and ends the same way, by its signal or with its
  // exit status, so that the test sees the tool's ending as the leader's.
  [[noreturn]] static void endAsTheToolEnds(pid_t tool, int statusPipe) {
    int status = 0;
    while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    [[maybe_unused]] const auto passed = ::write(statusPipe, &status, sizeof status);
    if (WIFSIGNALED(status)) {
      static_cast<void>(::signal(WTERMSIG(status), SIG_DFL));
      sigset_t all{};
      sigfillset(&all);
      ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
      static_cast<void>(::raise(WTERMSIG(status)));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
  }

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
  pid_t pid_ = -1;  // the session's leader
  pid_t tool_ = -1;
  int toolStatus_ = -1;  // where the leader passes on how the tool ended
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

// The end of a wait at the closing prompt: `key` ends it, and the tool then ends within the time
// with `exitCode`, having shown `shown` in all (where the test knows the whole of it), and leaves
// the terminal in the modes it had before.
void expectTheKeyEndsTheWait(Terminal& terminal, std::string_view key, int exitCode,
                             const std::optional<std::string>& shown) {
  terminal.key(key);
  const auto status = terminal.waitForEnd();
  ASSERT_TRUE(status) << "the key did not end the wait within 5 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == exitCode) << *status;
  if (shown) {
    EXPECT_EQ(terminal.output(), *shown);
  }
  EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));
}

const std::string kNoFileEnding = kNoFileOutput + kPrompt + "\r\n";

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

  expectTheKeyEndsTheWait(terminal, "k", 0, kNoFileEnding);
  EXPECT_TRUE(dir.entries().empty());
}

// Every key ends the wait, also those that the terminal's line discipline would take for itself
// in its usual modes: flow control (Ctrl+S, Ctrl+Q), the signal keys (Ctrl+C, Ctrl+Z, Ctrl+\\),
// the end of input (Ctrl+D) and the extended ones (Ctrl+V, Ctrl+O).
TEST(Terminal, EveryKeyEndsTheClosingPromptsWaitAlsoTheTerminalsOwnControlKeys) {
  struct Row {
    const char* name;
    std::string_view key;
  };
  for (const Row& row : {
           Row{"a letter", "k"},
           Row{"Ctrl+S", "\x13"},
           Row{"Ctrl+Q", "\x11"},
           Row{"Ctrl+C", "\x03"},
           Row{"Ctrl+Z", "\x1a"},
           Row{"Ctrl+\\", "\x1c"},
           Row{"Ctrl+D", "\x04"},
           Row{"Ctrl+V", "\x16"},
           Row{"Ctrl+O", "\x0f"},
       }) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    Terminal terminal(dir, 80);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    expectTheKeyEndsTheWait(terminal, row.key, 0, kNoFileEnding);
  }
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

  // The keys typed ahead echo wherever the tool's output then stood.
  expectTheKeyEndsTheWait(terminal, "k", 0, std::nullopt);
}

TEST(Terminal, EndingSignalsDuringTheWaitRestoreTheTerminalFirst) {
  // Every signal whose default action ends the process but SIGKILL and the three ignored for the
  // whole run (SIGINT, SIGPIPE, SIGXFSZ); SIGSEGV and the like as `kill` sends them.
  std::vector<int> signals{SIGTERM,   SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                           SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back(signal);
  }
  // All at once, each on a terminal of its own.
  const TempDir dir;
  std::vector<std::unique_ptr<Terminal>> terminals;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    terminals.push_back(std::make_unique<Terminal>(dir, 80));
  }
  // qemu-user keeps the highest real-time signals for itself: a guest's kill of one is refused.
  std::string unsent;
  std::vector<bool> sent;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i]);
    ASSERT_TRUE(terminals[i]->readUntil(kPrompt)) << terminals[i]->output();
    ASSERT_TRUE(terminals[i]->waitForKeyMode());
    const bool delivered = terminals[i]->signal(signals[i]);
    const int error = errno;
    sent.push_back(delivered);
    if (!delivered) {
      // Only an emulator may refuse a signal, and only as one that it does not carry.
      ASSERT_TRUE(!toolRunner().empty() && error == EINVAL) << "kill: " << std::strerror(error);
      unsent += ' ';
      unsent += std::to_string(signals[i]);
    }
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    if (!sent[i]) {
      continue;
    }
    SCOPED_TRACE(signals[i]);
    const auto status = terminals[i]->waitForEnd();
    ASSERT_TRUE(status) << "the signal did not end the tool within 5 s";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signals[i]) << *status;
    EXPECT_TRUE(sameModes(terminals[i]->modes(), terminals[i]->modesBefore()));
  }
  EXPECT_TRUE(dir.entries().empty());
  if (!unsent.empty()) {
    GTEST_SKIP() << "the emulator keeps signals" << unsent
                 << " for itself, so none could be sent to the tool; every other one was checked";
  }
}

// The two signals that the C library keeps for itself (32 and 33) can be given no handler that
// puts the modes back, so the wait holds them: one sent during the wait ends the tool once a key
// has ended the wait and the modes are back.
TEST(Terminal, TheCLibrarysOwnSignalsAtTheWaitActOnceTheModesAreBack) {
  for (const int signal : {32, 33}) {
    SCOPED_TRACE(signal);
    const TempDir dir;
    Terminal terminal(dir, 80);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    if (!terminal.signal(signal)) {
      ASSERT_TRUE(!toolRunner().empty() && errno == EINVAL) << "kill: " << std::strerror(errno);
      GTEST_SKIP() << "the emulator keeps signal " << signal << " for itself";
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(terminal.running()) << "the signal ended the wait in key mode";
    terminal.key("x");
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status) << "the tool did not end within 5 s of the key";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
    EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));
  }
}

TEST(Terminal, AStopSignalGivesTheModesBackUntilTheToolGoesOnWaitingInKeyMode) {
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(signal);
    const TempDir dir;
    Terminal terminal(dir, 80);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    const termios keyMode = terminal.modes();

    terminal.signal(signal);
    ASSERT_TRUE(terminal.waitUntilStopped());
    EXPECT_TRUE(sameModes(terminal.modes(), terminal.modesBefore()));

    terminal.signal(SIGCONT);
    ASSERT_TRUE(terminal.waitForKeyMode());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(terminal.running()) << "the wait ended without a key";
    EXPECT_TRUE(sameModes(terminal.modes(), keyMode));

    expectTheKeyEndsTheWait(terminal, "k", 0, kNoFileEnding);
  }
}

// A stop that the kernel drops (the tool's group has no shell to continue it) must still leave the
// terminal in key mode; and a signal that the tool was started ignoring stays ignored during the
// wait. Either way the wait goes on until a key.
TEST(Terminal, ADroppedStopOrAnIgnoredSignalLeavesTheWaitAsItWas) {
  struct Case {
    std::string name;
    int signal;
    Start setup;
  };
  Start leader;
  leader.sessionLeader = true;
  Start ignoringHup;
  ignoringHup.ignored = {SIGHUP};
  for (const Case& c : {Case{"stop in an orphaned group", SIGTSTP, leader},
                        Case{"SIGHUP started ignored", SIGHUP, ignoringHup}}) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    Terminal terminal(dir, 80, c.setup);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    const termios keyMode = terminal.modes();

    terminal.signal(c.signal);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(terminal.running()) << "the wait ended without a key";
    EXPECT_FALSE(terminal.waitUntilStopped(50ms));
    EXPECT_TRUE(sameModes(terminal.modes(), keyMode));

    expectTheKeyEndsTheWait(terminal, "k", 0, kNoFileEnding);
  }
}

// The terminal window closed during the wait with the hangup signal ignored (as under nohup), so
// that no signal ends the tool: the end of input ends the wait as a key would.
TEST(Terminal, AHungUpTerminalEndsTheWait) {
  Start alone;
  alone.sessionLeader = true;
  alone.ignored = {SIGHUP};
  const TempDir dir;
  Terminal terminal(dir, 80, alone);
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForKeyMode());
  terminal.hangUp();
  const std::optional<int> status = terminal.waitForEnd(2s);
  ASSERT_TRUE(status) << "the wait went on after the hangup";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Standard input stopped being a terminal between the start and the prompt: the window closed
// during the pause before the wait (held long here), with the hangup signal ignored. The terminal's
// modes cannot be had then (tcgetattr fails), so none are set or put back, and the end of input
// ends the wait.
TEST(Terminal, AHangUpBeforeTheWaitEndsItWithoutKeyMode) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir dir;
  const TempDir traced;
  Start held;
  held.sessionLeader = true;
  held.ignored = {SIGHUP};
  held.trace = traced / "trace";
  held.strace = {"-e", "trace=nanosleep,clock_nanosleep,ioctl", "-e",
                 "inject=nanosleep,clock_nanosleep:delay_exit=1500000"};
  Terminal terminal(dir, 80, held);
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  terminal.hangUp();
  const std::optional<int> status = terminal.waitForEnd(5s);
  ASSERT_TRUE(status) << "the wait went on after the hangup";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // After the pause, the look at the terminal's modes failed, and nothing set any.
  const std::string trace = traced.text("trace");
  const std::size_t paused = trace.rfind("nanosleep(");
  ASSERT_NE(paused, std::string::npos) << trace;
  const std::string after = trace.substr(paused);
  EXPECT_NE(after.find("TCGETS"), std::string::npos) << trace;
  EXPECT_NE(after.find("= -1 EIO"), std::string::npos) << trace;
  EXPECT_EQ(after.find("TCSETS"), std::string::npos) << trace;
}

// The key's read fails after poll said the terminal was readable: an input error ends the wait as
// a key would; an interrupted read or one that would block is tried again, and the key then read
// ends it. Either way the terminal gets its modes back.
TEST(Terminal, AFailedReadOfTheKeyEndsTheWaitOrIsTriedAgain) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  struct Row {
    const char* error;
    std::size_t reads;  // of the key, the failed one among them
  };
  for (const Row& row : {Row{"EIO", 1}, Row{"EINTR", 2}, Row{"EAGAIN", 2}}) {
    SCOPED_TRACE(row.error);
    const TempDir dir;
    const TempDir traced;
    Start failing;
    failing.trace = traced / "trace";
    // Only the reads of the terminal: a sanitized tool's loader reads its libraries first.
    failing.strace = {"-P", kTerminalPath,
                      "-e", "trace=read",
                      "-e", std::string("inject=read:error=") + row.error + ":when=1"};
    Terminal terminal(dir, 80, failing);
    ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
    ASSERT_TRUE(terminal.waitForKeyMode());
    expectTheKeyEndsTheWait(terminal, "k", 0, kNoFileEnding);
    const std::string trace = traced.text("trace");
    std::size_t reads = 0;
    for (std::size_t at = 0; (at = trace.find("read(0, ", at)) != std::string::npos; ++at) {
      ++reads;
    }
    EXPECT_EQ(reads, row.reads) << trace;
    EXPECT_NE(trace.find(std::string(row.error) + " ("), std::string::npos) << trace;
    EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
  }
}

TEST(Terminal, ANonBlockingTerminalStillWaitsForTheKey) {
  const TempDir dir;
  Start nonBlocking;
  nonBlocking.nonBlocking = true;
  Terminal terminal(dir, 80, nonBlocking);
  ASSERT_TRUE(terminal.readUntil(kPrompt)) << terminal.output();
  ASSERT_TRUE(terminal.waitForKeyMode());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(terminal.running()) << "the wait ended without a key";

  expectTheKeyEndsTheWait(terminal, "k", 0, kNoFileEnding);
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
  // Ctrl+C is a key like any other here.
  expectTheKeyEndsTheWait(terminal, "\x03", 255, report + kPrompt + "\r\n");
  EXPECT_EQ(dir.read("civil0.sve"), save);

  // With output to a file, the width is still that of the terminal, and nobody is asked for a key.
  const TempDir capture;
  Start toFile;
  toFile.outputFile = capture / "out";
  Terminal redirected(dir, 40, toFile);
  const auto redirectedStatus = redirected.waitForEnd();
  ASSERT_TRUE(redirectedStatus) << "the tool waited with its output redirected";
  EXPECT_TRUE(WIFEXITED(*redirectedStatus) && WEXITSTATUS(*redirectedStatus) == 255);
  EXPECT_EQ(redirected.output(), "");
  EXPECT_EQ(capture.text("out"), report);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

// With all three standard descriptors redirected, the width is the controlling terminal's.
TEST(Terminal, TheControllingTerminalGivesTheWidthWhenNoStandardDescriptorIsOne) {
  struct Row {
    int columns;
    std::string out;
    int status;
    bool patches;
  };
  for (const Row& row : {
           Row{50,
               kPatchableSummary + "\r\n" +
                   reportLine("Illegal function call", "297 of ",
                              "showSummary/cursor-to-column-57") +
                   "\r\n",
               255, false},
           Row{80, kPatchableSummary + "\r\n", 0, true},
       }) {
    SCOPED_TRACE(row.columns);
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    const TempDir capture;
    Start redirected;
    redirected.outputFile = capture / "out.txt";
    redirected.noStandardTerminal = true;
    Terminal terminal(dir, row.columns, redirected);
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status) << "the tool waited with no standard descriptor on the terminal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == row.status) << *status;
    EXPECT_EQ(terminal.output(), "");
    EXPECT_EQ(capture.text("out.txt"), row.out);
    EXPECT_EQ(dir.read("civil0.sve"), row.patches ? patched(save, 0) : save);
  }
}

// The usage and the version on the terminal itself: their lines as they are, nothing asked.
TEST(Terminal, HelpAndVersionOnTheTerminal) {
  struct Row {
    const char* argument;
    std::string begins;
    std::string ends;
  };
  for (const Row& row : {Row{"--help", "Usage: tarnwick [--dry-run | -n] [--] [PATH]\n",
                             "or man -l tarnwick.1 beside the program\n"},
                         Row{"--version", "tarnwick 1.", "\n"}}) {
    SCOPED_TRACE(row.argument);
    const TempDir dir;
    const Bytes save = TestSave::patchable().bytes();
    dir.write("civil0.sve", save);
    Start asking;
    asking.arguments = {row.argument};
    Terminal terminal(dir, 80, asking);
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status) << "the tool waited after " << row.argument;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(terminal.output().starts_with(row.begins)) << terminal.output();
    EXPECT_TRUE(terminal.output().ends_with(row.ends)) << terminal.output();
    EXPECT_EQ(terminal.output().find("Press"), std::string::npos) << terminal.output();
    EXPECT_EQ(dir.read("civil0.sve"), save);
  }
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
  ASSERT_TRUE(status) << "the tool did not end within 5 s";
  EXPECT_EQ(terminal.output(),
            summaryOf("  1000 AD ", "\u2190]0;pwn\u2022\u255a", "\u2190[2J\u00a2\u2591\u2302") +
                "\r\x1b[56C\r\nYear not 3980 BCE\r\n");
}

TEST(Terminal, OutsideAUtf8LocaleOnlyPrintableAsciiShowsAsItself) {
  // A terminal in Latin-1 would read the glyphs' UTF-8 bytes as controls (0x9B is CSI).
  using Locale = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Locale locale;
    bool utf8;
  };
  const TempDir dir;
  // "~" and " " are the last and the first of printable ASCII.
  dir.write("civil0.sve", TestSave::patchable()
                              .year(1000)
                              .people(0, "\x1b]0;pwn\x07\xC8")
                              .leader(0, "~ \x1b[2J\x9b\xb0\x7f")
                              .bytes());
  const std::string glyphs =
      summaryOf("  1000 AD ", "\u2190]0;pwn\u2022\u255a", "~ \u2190[2J\u00a2\u2591\u2302");
  const std::string ascii = summaryOf("  1000 AD ", "?]0;pwn??", "~ ?[2J???");
  for (const Case& c : {
           Case{{{"LC_ALL", "C"}}, false},
           Case{{{"LANG", "en_US.ISO-8859-1"}}, false},
           Case{{}, false},  // the C locale
           Case{{{"LC_ALL", "POSIX"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C.UTF-8"}}, false},
           Case{{{"LC_CTYPE", "de_DE.ISO-8859-15@euro"}, {"LANG", "C.UTF-8"}}, false},
           Case{{{"LC_ALL", ""}, {"LC_CTYPE", "de_DE.utf8@euro"}, {"LANG", "C"}}, true},
           Case{{{"LANG", "en_US.Utf-8"}}, true},
       }) {
    SCOPED_TRACE(c.locale.empty() ? "none"
                                  : c.locale.front().first + "=" + c.locale.front().second);
    Start setup;
    setup.locale = c.locale;
    Terminal terminal(dir, 80, setup);
    const auto status = terminal.waitForEnd();
    ASSERT_TRUE(status) << "the tool did not end within 5 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(terminal.output(), (c.utf8 ? glyphs : ascii) + "\r\x1b[56C\r\nYear not 3980 BCE\r\n");
  }
}

}  // namespace
}  // namespace tarnwick::testing
