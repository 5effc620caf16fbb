// Every system call that a run makes on the save and on standard output, failed one at a time, and
// the run cut off at each by SIGKILL: whichever call fails, the save stays as it was or is exactly
// patched, and the output says what happened.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"
#include "tests/support/tool_run.h"

namespace tarnwick::testing {
namespace {

const std::string kSave = "civil0.sve";
const std::string kOut =
    "out";  // standard output, a file beside the save so that strace can name it

// One system call of a traced run, and how many of its kind came before it.
struct Call {
  std::string name;
  int occurrence = 0;     // counted from 1 among the traced calls of that name
  std::size_t count = 0;  // what a write asked to write
  std::string arguments;
};

// The calls in a trace of strace -qqq: "PID name(arguments) = result".
std::vector<Call> callsOf(const std::string& trace) {
  static const std::regex line(R"(^\d+ +(\w+)\((.*)\) += (-?\d+))");
  std::vector<Call> calls;
  std::size_t start = 0;
  while (start < trace.size()) {
    const std::size_t end = std::min(trace.find('\n', start), trace.size());
    const std::string text = trace.substr(start, end - start);
    start = end + 1;
    std::smatch match;
    if (!std::regex_search(text, match, line)) {
      continue;
    }
    Call call{match[1], 1, 0, match[2]};
    for (const Call& earlier : calls) {
      call.occurrence += earlier.name == call.name ? 1 : 0;
    }
    std::smatch size;
    if ((call.name == "write" || call.name == "pwrite64") &&
        std::regex_search(call.arguments, size, std::regex(R"(, (\d+)(, \d+)?$)"))) {
      call.count = std::stoul(size[1]);
    }
    calls.push_back(call);
  }
  return calls;
}

// What one failure does to a call: an error, a short result, or SIGKILL.
struct Fault {
  std::string inject;   // for strace's inject=CALL:...
  std::string message;  // the report it leads to, if any
};

std::vector<Fault> faultsFor(const Call& call) {
  // A record lock refused with EACCES is one that another process holds.
  const bool lock =
      call.name == kFcntlCall && call.arguments.find("F_OFD_SETLK") != std::string::npos;
  std::vector<Fault> faults{
      {"error=EIO", "Device I/O error"},
      {"error=ENOSPC", "Disk full"},
      {"error=EACCES", lock ? "Permission denied" : "Path/File access error"},
      {"error=EINTR", "Path/File access error"},
      {"error=ENOMEM", "Path/File access error"},
  };
  // Only a write can be given a short result: on a read, strace skips the call, so the tool would
  // be told of bytes that never came.
  if (call.name == "write" || call.name == "pwrite64") {
    faults.push_back({"retval=" + std::to_string(call.count / 2), "Disk full"});
  }
  faults.push_back({"signal=KILL", ""});
  return faults;
}

// A run that the sweep makes, and what it must end in.
struct Ending {
  std::string name;
  Bytes save;
  std::string out;  // the output of the run without a failure
  Bytes saveAfter;  // the save after it
  // What a run cut off may leave: the save as it was, as the run left it, or (for a patch) with
  // unit 0 written and unit 1 not yet.
  std::vector<Bytes> cutOff;
};

std::vector<std::string> traceOnSaveAndOutput() {
  return {"-P", kSave, "-P", kOut};
}

// Whether `out` is `whole` with one run of at most `missing` bytes left out.
bool shortBy(const std::string& out, const std::string& whole, std::size_t missing) {
  if (out.size() > whole.size() || whole.size() - out.size() > missing) {
    return false;
  }
  const auto prefix = static_cast<std::size_t>(
      std::mismatch(out.begin(), out.end(), whole.begin()).first - out.begin());
  return std::equal(out.begin() + static_cast<std::ptrdiff_t>(prefix), out.end(),
                    whole.end() - static_cast<std::ptrdiff_t>(out.size() - prefix));
}

Outcome runWith(const Ending& ending, const TempDir& dir, std::vector<std::string> strace) {
  dir.write(kSave, ending.save);
  dir.write(kOut, {});
  Options options;
  options.outputOnto = kOut;
  options.outputFlags = O_WRONLY | O_TRUNC;
  options.strace = std::move(strace);
  return runTool(dir, options);
}

// Checks one run with `fault` at `call` against the invariant.
void check(const Ending& ending, const Call& call, const Fault& fault) {
  SCOPED_TRACE(ending.name + ": " + call.name + " #" + std::to_string(call.occurrence) + " " +
               fault.inject);
  const TempDir dir;
  std::vector<std::string> strace = traceOnSaveAndOutput();
  strace.insert(strace.end(), {"-e", "trace=" + call.name, "-e",
                               "inject=" + call.name + ":" + fault.inject +
                                   ":when=" + std::to_string(call.occurrence)});
  const Outcome outcome = runWith(ending, dir, strace);
  const std::optional<Bytes> save = dir.read(kSave);
  ASSERT_TRUE(save);
  if (fault.message.empty()) {  // cut off: a second run finishes what the first began
    EXPECT_NE(std::find(ending.cutOff.begin(), ending.cutOff.end(), *save), ending.cutOff.end());
    Options again;
    const Outcome second = runTool(dir, again);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(dir.read(kSave), ending.saveAfter);
    return;
  }
  std::string out = dir.text(kOut);
  EXPECT_EQ(outcome.err, "");
  if (outcome.status == 0) {
    const bool onOutput = call.name == "write";
    EXPECT_TRUE(shortBy(out, ending.out, onOutput ? call.count : 0)) << out;
    EXPECT_EQ(*save, ending.saveAfter);
    return;
  }
  ASSERT_EQ(outcome.status, 255) << out;
  EXPECT_TRUE(*save == ending.save || *save == ending.saveAfter);
  // A failed flush follows both writes and puts nothing back: its report is followed by a line
  // of its own, which no other failure shows.
  static const std::string kMayBeLost =
      "The patch may not be on the disk: run tarnwick again to finish it.\r\n";
  const bool flush = call.name == "fdatasync";
  ASSERT_EQ(out.ends_with(kMayBeLost), flush) << out;
  if (flush) {
    EXPECT_EQ(*save, ending.saveAfter);
    out.resize(out.size() - kMayBeLost.size());
  }
  // What was shown up to the failing step, a line end, the report, a line end.
  static const std::regex report(
      R"(^([A-Za-z/ -]+) in line (\d+ of |No line number in )module TARNWICK at address ([a-zA-Z0-9/-]+)$)");
  ASSERT_TRUE(out.ends_with("\r\n")) << out;
  const std::size_t lineStart = out.rfind("\r\n", out.size() - 3);
  ASSERT_NE(lineStart, std::string::npos) << out;
  const std::string line = out.substr(lineStart + 2, out.size() - lineStart - 4);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(line, parts, report)) << out;
  EXPECT_EQ(parts[1], fault.message) << out;
  EXPECT_TRUE(ending.out.starts_with(out.substr(0, lineStart))) << out;
}

TEST(SystemCallSweep, EveryCallOnTheSaveOrTheOutputFailedOrCutOffLeavesTheSaveWholeOrPatched) {
  if (const std::string reason = whyNoStrace(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const Bytes patchable = TestSave::patchable().bytes();
  const Bytes refused = TestSave::patchable().unit(0, 0, kOtherUnit).bytes();
  Bytes unit0Only = patched(patchable, 0);
  std::copy_n(patchable.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)), 12,
              unit0Only.begin() + static_cast<std::ptrdiff_t>(unitOffset(0, 1)));
  const std::vector<Ending> endings{
      {"patch",
       patchable,
       kPatchableSummary + "\r\n",
       patched(patchable, 0),
       {patchable, unit0Only, patched(patchable, 0)}},
      {"refusal", refused, kPatchableSummary + "\r\nUnit not a settler\r\n", refused, {refused}},
  };
  struct Run {
    const Ending* ending;
    Call call;
    Fault fault;
  };
  std::vector<Run> runs;
  for (const Ending& ending : endings) {
    const TempDir dir;
    std::vector<std::string> strace = traceOnSaveAndOutput();
    const Outcome traced = runWith(ending, dir, strace);
    ASSERT_EQ(traced.status, 0) << ending.name;
    ASSERT_EQ(dir.text(kOut), ending.out) << ending.name;
    const std::vector<Call> calls = callsOf(traced.trace);
    ASSERT_GT(calls.size(), 20U) << traced.trace;
    for (const Call& call : calls) {
      for (const Fault& fault : faultsFor(call)) {
        runs.push_back({&ending, call, fault});
      }
    }
  }
  // Under the sanitizers each run is slow: a fixed sample of every seventh does.
  const std::size_t step = TARNWICK_SANITIZED ? 7 : 1;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(2U, std::thread::hardware_concurrency()); ++i) {
    workers.emplace_back([&] {
      for (std::size_t at = next.fetch_add(step); at < runs.size(); at = next.fetch_add(step)) {
        check(*runs[at].ending, runs[at].call, runs[at].fault);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  RecordProperty("runs", static_cast<int>(runs.size() / step));
}

}  // namespace
}  // namespace tarnwick::testing
