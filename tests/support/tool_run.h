#pragma once

// Runs the built tool end to end, as a user's shell would, with whatever the test puts around it:
// limits, closed descriptors, another user, strace's holds and injected failures.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace tarnwick::testing {

struct Options {
  bool asOrdinaryUser = false;
  std::optional<rlim_t> fileLimit;
  std::optional<rlim_t> fileSizeLimit;
  std::vector<std::string> arguments;
  bool outputToClosedPipe = false;
  bool outputToPipe = false;           // read by the test as it comes; a pipe is never the save
  std::vector<int> closedDescriptors;  // standard descriptors the tool starts without
  bool withoutDevNull = false;         // an empty /dev, in a mount namespace of the tool's own
  int output = -1;                     // a descriptor to give the tool as its standard output
  std::vector<std::string> runner;     // a program that runs the tool, with its arguments
  // Standard output onto a file of the test's folder, opened with these flags.
  std::string outputOnto;
  // A folder inside the test's folder to run the tool in, instead of that folder itself.
  std::string inFolder;
  int outputFlags = 0;
  // Run under strace with these arguments, its trace kept apart; the tool's own errors still go to
  // their file.
  std::vector<std::string> strace;
  // Once the trace shows `waitFor`, `act` runs with the tool's process group while the tool goes
  // on.
  std::string waitFor;
  std::function<void(pid_t)> act;
  // A process group of its own in the test's session instead of a session of its own: a stop
  // signal is then not discarded, as it is in an orphaned group.
  bool groupOnly = false;
  // How long the run may take before the test ends it, every process of it (strace, the shell
  // that starts the tool, the tool) together.
  std::chrono::milliseconds limit = std::chrono::seconds(10);

  static Options ordinaryUser() {
    Options options;
    options.asOrdinaryUser = true;
    return options;
  }
  static Options withFileLimit(rlim_t limit) {
    Options options;
    options.fileLimit = limit;
    return options;
  }
  static Options withFileSizeLimit(rlim_t limit) {
    Options options;
    options.fileSizeLimit = limit;
    return options;
  }
  static Options withArguments(std::vector<std::string> arguments) {
    Options options;
    options.arguments = std::move(arguments);
    return options;
  }
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when the tool did not exit by itself in the limit
  int signal = 0;   // the signal that ended it
  std::string out;
  std::string err;
  std::string trace;   // what strace saw, when the tool ran under it
  int startError = 0;  // errno of a failed exec
  pid_t group = 0;     // the run's process group, which the started process leads
};

inline constexpr uid_t kNobody = 65534;
inline constexpr const char* kStrace = "/usr/bin/strace";

// The system calls of the tool's stat and fstat, of its fcntl and its ftruncate, as strace names
// them on this machine. A 32-bit C library with 64-bit times makes statx, as the older stat calls
// of a 32-bit kernel give 32-bit times, and fcntl64 for the 64-bit record lock.
inline constexpr bool kThirtyTwoBit = sizeof(long) == 4;
inline const std::string kStatCall = kThirtyTwoBit ? "statx" : "newfstatat";
inline const std::string kFcntlCall = kThirtyTwoBit ? "fcntl64" : "fcntl";
// And its ftruncate, which a 32-bit C library makes as ftruncate64 for a 64-bit length.
inline const std::string kTruncateCall = kThirtyTwoBit ? "ftruncate64" : "ftruncate";

namespace detail {

// Where one run keeps what it captures.
struct Capture {
  TempDir dir;
  std::string out() const { return dir / "stdout"; }
  std::string err() const { return dir / "stderr"; }
  std::string trace() const { return dir / "trace"; }
  std::string straceErrors() const { return dir / "strace-errors"; }
};

// In the child: tells the test why the tool could not be started, and ends.
[[noreturn]] inline void failStart(int startPipe) {
  const int error = errno;
  [[maybe_unused]] const auto ignored = ::write(startPipe, &error, sizeof error);
  ::_exit(127);
}

// In the child: standard input from /dev/null, output and errors where the options say.
inline void redirect(const TempDir& dir, const Options& options, const Capture& capture,
                     int outPipe) {
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = options.outputOnto.empty()
                      ? ::open(capture.out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : ::open((dir / options.outputOnto).c_str(), options.outputFlags);
  const int err = ::open(capture.err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (options.outputToClosedPipe) {
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) == 0) {
      ::close(pipe[0]);
      ::dup2(pipe[1], 1);
    }
  }
  if (options.output >= 0) {
    ::dup2(options.output, 1);
  }
  if (options.outputToPipe) {
    ::dup2(outPipe, 1);
    ::fcntl(1, F_SETFL, 0);
  }
}

// In the child: no core files, and the limits, the mount namespace and the user the options ask
// for; false when one of them cannot be had.
inline bool confine(const Options& options) {
  if (options.withoutDevNull &&
      (::unshare(CLONE_NEWNS) != 0 ||
       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
       ::mount("tarnwick-test", "/dev", "tmpfs", 0, "size=4k") != 0)) {
    return false;
  }
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  for (const auto& [resource, value] : {std::pair{RLIMIT_NOFILE, options.fileLimit},
                                        std::pair{RLIMIT_FSIZE, options.fileSizeLimit}}) {
    if (value) {
      const rlimit limit{*value, *value};
      ::setrlimit(resource, &limit);
    }
  }
  return !options.asOrdinaryUser || ::geteuid() != 0 ||
         (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// In the child: the words to execute. Under strace, strace's own messages go to a file of their
// own, the tool gets its errors back on 2, and the shell that starts the tool closes the
// descriptors it must start without, so that strace keeps its own.
inline std::vector<std::string> commandLine(const Options& options, const std::string& binary,
                                            const Capture& capture) {
  std::vector<std::string> words;
  if (!options.strace.empty()) {
    const int straceErr =
        ::open(capture.straceErrors().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(2, 3);
    ::fcntl(3, F_SETFD, 0);
    ::dup2(straceErr, 2);
    // LeakSanitizer cannot run under ptrace; a sanitized tool keeps its other checks.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", noLeakCheck.c_str(), 1);
    words = {kStrace, "-f", "-qqq", "-o", capture.trace()};
    words.insert(words.end(), options.strace.begin(), options.strace.end());
    std::string start = R"(exec "$0" "$@" 2>&3 3>&-)";
    for (const int fd : options.closedDescriptors) {
      start += ' ';
      start += std::to_string(fd);
      start += ">&-";
    }
    words.insert(words.end(), {"--", "/bin/sh", "-c", start});
  }
  words.insert(words.end(), options.runner.begin(), options.runner.end());
  const std::vector<std::string> tool = toolCommand(binary, options.arguments);
  words.insert(words.end(), tool.begin(), tool.end());
  return words;
}

[[noreturn]] inline void execute(const TempDir& dir, const std::string& inFolder,
                                 std::vector<std::string> words, int startPipe) {
  executeIn((dir.path() / inFolder).string(), std::move(words));
  failStart(startPipe);
}

}  // namespace detail

// Runs the built tool in `dir` with no terminal anywhere: standard input from /dev/null, output and
// errors to files, and a session of its own, so that no controlling terminal lends it a width.
inline Outcome runTool(const TempDir& dir, const Options& options = {}) {
  const detail::Capture capture;
  // The build folder may be closed to other users; a copy in the open capture folder is not.
  std::string binary = TARNWICK_BINARY;
  if (options.asOrdinaryUser) {
    binary = capture.dir / "tarnwick";
    std::filesystem::copy_file(TARNWICK_BINARY, binary);
    ::chmod(binary.c_str(), 0755);
  }
  std::array<int, 2> startPipe{};
  std::array<int, 2> outPipe{-1, -1};
  if (::pipe2(startPipe.data(), O_CLOEXEC) != 0 ||
      (options.outputToPipe && ::pipe2(outPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    static_cast<void>(options.groupOnly ? ::setpgid(0, 0) : ::setsid());
    detail::redirect(dir, options, capture, outPipe[1]);
    if (!detail::confine(options)) {
      detail::failStart(startPipe[1]);
    }
    for (const int fd : options.strace.empty() ? options.closedDescriptors : std::vector<int>{}) {
      ::close(fd);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    detail::execute(dir, options.inFolder, detail::commandLine(options, binary, capture),
                    startPipe[1]);
  }
  ::close(startPipe[1]);
  if (options.outputToPipe) {
    ::close(outPipe[1]);
  }
  Outcome outcome;
  outcome.group = child;
  if (::read(startPipe[0], &outcome.startError, sizeof outcome.startError) <= 0) {
    outcome.startError = 0;
  }
  ::close(startPipe[0]);

  std::string piped;
  const auto drain = [&] {
    std::array<char, 4096> chunk{};
    for (ssize_t got = 0;
         options.outputToPipe && (got = ::read(outPipe[0], chunk.data(), chunk.size())) > 0;) {
      piped.append(chunk.data(), static_cast<std::size_t>(got));
    }
  };
  int status = 0;
  bool acted = options.waitFor.empty();
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    drain();
    if (!acted && capture.dir.text("trace").find(options.waitFor) != std::string::npos) {
      acted = true;
      options.act(child);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The whole group: under strace (or a runner) the tool is a process of its own, which a
      // SIGKILL to strace alone would leave running, detached.
      ::kill(-child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the tool did not end within " << options.limit.count() << " ms";
      if (options.outputToPipe) {
        ::close(outPipe[0]);
      }
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  drain();
  if (options.outputToPipe) {
    ::close(outPipe[0]);
  }
  outcome.out = options.outputToPipe ? piped : capture.dir.text("stdout");
  outcome.err = capture.dir.text("stderr");
  outcome.trace = capture.dir.text("trace");
  EXPECT_TRUE(acted) << "the trace never showed " << options.waitFor << ":\n"
                     << outcome.trace << capture.dir.text("strace-errors");
  return outcome;
}

// Why strace cannot run the tool here, or nothing when it can.
inline std::string whyNoStrace() {
  static const std::string reason = [] {
    if (!toolRunner().empty()) {
      // The trace would be the emulator's: its own opens, mappings and signal handling, and the
      // tool's calls only as the emulator makes them on its behalf.
      return "the tool runs under " +
             std::filesystem::path(toolRunner().front()).filename().string() +
             ", so strace would trace the emulator's system calls, not the tool's";
    }
    if (::access(kStrace, X_OK) != 0) {
      return std::string("strace is not installed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(kStrace, kStrace, "-o", "/dev/null", "/bin/true", nullptr);
      ::_exit(127);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? std::string()
               : std::string("strace cannot trace /bin/true here (is ptrace allowed?)");
  }();
  return reason;
}

}  // namespace tarnwick::testing
