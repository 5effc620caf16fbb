// The end-to-end harness itself (tests/support/tool_run.h): a run that passes its limit is ended
// whole, so that no tool is left running after its test.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/tool_run.h"

namespace tarnwick::testing {
namespace {

// The processes of a process group that have not ended (zombies are ended), from /proc.
std::vector<pid_t> livingIn(pid_t group) {
  std::vector<pid_t> living;
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) {
    ADD_FAILURE() << "cannot read /proc";
    return living;
  }
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
            name.data() + name.size() ||
        pid <= 0) {
      continue;
    }
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp ...: the name may hold spaces, so read after its last ')'.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
      continue;  // it ended while being read
    }
    std::istringstream fields(stat.substr(nameEnd + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t itsGroup = 0;
    fields >> state >> parent >> itsGroup;
    if (itsGroup == group && state != 'Z' && state != 'X') {
      living.push_back(pid);
    }
  }
  ::closedir(proc);
  return living;
}

// The tool under strace, its standard output a pipe that nobody reads and that is full already,
// so that its first write blocks for good: past the limit, strace and the tool both end.
TEST(Harness, ARunPastItsLimitEndsTheToolUnderStraceToo) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir dir;
  dir.write("civil0.sve", TestSave::patchable().bytes());
  std::array<int, 2> full{};
  ASSERT_EQ(::pipe2(full.data(), O_CLOEXEC | O_NONBLOCK), 0);
  const std::array<char, 4096> chunk{};
  while (::write(full[1], chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(::fcntl(full[1], F_SETFL, 0), 0);  // the tool's writes block, as on a full pipe

  Options options;
  options.output = full[1];
  options.strace = {"-e", "trace=write"};
  options.limit = std::chrono::seconds(2);
  // Once the tool's first write has begun, the processes of the run: strace and the tool.
  options.waitFor = "write(1, ";
  std::vector<pid_t> running;
  options.act = [&](pid_t group) { running = livingIn(group); };
  Outcome outcome;
  EXPECT_NONFATAL_FAILURE(outcome = runTool(dir, options), "did not end within");
  EXPECT_GE(running.size(), 2U) << "the tool was not seen running under strace";

  // What the kill left is ended by the kernel at once; a process detached from its tracer and
  // blocked in its write would stay.
  std::vector<pid_t> left = livingIn(outcome.group);
  for (int waited = 0; !left.empty() && waited < 500; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = livingIn(outcome.group);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the run still running, the first "
                            << (left.empty() ? 0 : left.front());
  if (outcome.group > 0) {
    ::kill(-outcome.group, SIGKILL);  // so that a failure here leaves nothing behind either
  }
  ::close(full[0]);
  ::close(full[1]);
}

}  // namespace
}  // namespace tarnwick::testing
