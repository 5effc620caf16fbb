#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "save/views.h"
#include "support/real_disk.h"
#include "support/test_save.h"
#include "windows/console.h"
#include "windows/error_table.h"
#include "windows/file_system.h"
#include "windows/interruptions.h"

namespace tarnwick::testing {
namespace {

TEST(WindowsErrorTable, MapsEachReasonToTheToolsError) {
  struct Case {
    DWORD code;
    ErrorNumber number;
  };
  for (const Case c : {
           Case{ERROR_FILE_NOT_FOUND, ErrorNumber::FileNotFound},
           Case{ERROR_PATH_NOT_FOUND, ErrorNumber::PathNotFound},
           Case{ERROR_TOO_MANY_OPEN_FILES, ErrorNumber::TooManyFiles},
           Case{ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
           Case{ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
           Case{ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
           Case{ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
           Case{ERROR_NOT_READY, ErrorNumber::DiskNotReady},
           Case{ERROR_INVALID_DRIVE, ErrorNumber::DeviceUnavailable},
           Case{ERROR_BAD_UNIT, ErrorNumber::DeviceUnavailable},
           Case{ERROR_DISK_FULL, ErrorNumber::DiskFull},
           Case{ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
           Case{ERROR_WRITE_FAULT, ErrorNumber::DeviceFault},
           Case{ERROR_READ_FAULT, ErrorNumber::DeviceIoError},
           Case{ERROR_CRC, ErrorNumber::DeviceIoError},
           Case{ERROR_GEN_FAILURE, ErrorNumber::DeviceIoError},
           Case{ERROR_WRONG_DISK, ErrorNumber::DiskMediaError},
           Case{ERROR_UNRECOGNIZED_MEDIA, ErrorNumber::DiskMediaError},
       }) {
    EXPECT_EQ(windows::errorFromWindows(c.code), c.number) << c.code;
  }
  // Outside the macro: inside it, clang-tidy takes the header's lower-case 87l for the test's.
  const DWORD unnamed = ERROR_INVALID_PARAMETER;
  EXPECT_EQ(windows::errorFromWindows(unnamed), ErrorNumber::PathFileAccessError);
}

using WindowsFileSystemTest = RealDiskTest<windows::WindowsFileSystem>;

TEST_F(WindowsFileSystemTest, OpensNeverCreateAndRefuseAFolder) {
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  EXPECT_TRUE(dir.entries().empty());
  std::filesystem::create_directory(dir / "Civil0.SVE");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::PathFileAccessError);
}

TEST_F(WindowsFileSystemTest, ThreeHandlesShareTheSaveAndWritesGoStraightToIt) {
  expectSharedHandlesSeeEachWrite("CIVIL0.SVE");  // found whatever its case
}

template <class T>
T valueOr(const FileResult<T>& result, T otherwise) {
  return result ? *result : otherwise;
}

FileState stateOfFile(windows::WindowsFileSystem& files, const std::string& name) {
  const FileResult<FileHandle> opened = files.openExisting(name, Access::ReadOnly, RunLock::None);
  EXPECT_TRUE(opened.ok()) << name;
  if (!opened) {
    return {};
  }
  const FileState state = valueOr(files.stateOf(*opened), FileState{});
  static_cast<void>(files.close(*opened));
  return state;
}

TEST_F(WindowsFileSystemTest, AFileIsKnownByItsVolumeAndIndexWhateverNameReachesIt) {
  dir.write("civil0.sve", {1, 2, 3});
  dir.write("other.sve", {1, 2, 3, 4});  // of another length, so that the identity alone tells
  ASSERT_NE(::CreateHardLinkW((dir / "link.sve").c_str(), (dir / "civil0.sve").c_str(), nullptr),
            0);
  const FileState save = stateOfFile(files, "civil0.sve");
  EXPECT_TRUE(stateOfFile(files, "CIVIL0.SVE").identity == save.identity);
  EXPECT_TRUE(stateOfFile(files, "link.sve").identity == save.identity);
  EXPECT_FALSE(stateOfFile(files, "other.sve").identity == save.identity);

  // What standard output's hold compares itself with: the file that each open reaches.
  struct Recorded final : StandardOutput {
    void put(std::string_view bytes) override { text += bytes; }
    OutputFile look() override { return {}; }
    std::optional<SaveMarks> marks() override { return std::nullopt; }
    std::string text;
  };
  for (const auto& [opened, written] : {std::pair{"link.sve", ""}, std::pair{"other.sve", "a"}}) {
    SCOPED_TRACE(opened);
    Recorded sink;
    OutputHold hold(sink, OutputFile{OutputFile::Kind::File, save.identity, save.size});
    windows::WindowsFileSystem noting;
    noting.watchOpens(hold);
    hold.write("a");
    stateOfFile(noting, opened);
    hold.finish();
    EXPECT_EQ(sink.text, written);
  }
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Another program rewrites a file in place through a handle of its own. With `putBackLastWrite` it
// then sets the last-write time back with SetFileTime, as any program may, so that only the
// change time, which no call sets, and the bytes still tell.
void rewriteInPlace(const std::filesystem::path& file, const Bytes& bytes, bool putBackLastWrite) {
  // The file times below Wine move on with the kernel's clock tick, a few milliseconds: a rewrite
  // within the tick of the state it is compared with would not show in them.
  ::Sleep(50);
  HANDLE other = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << file;
  FILETIME lastWrite{};
  EXPECT_NE(::GetFileTime(other, nullptr, nullptr, &lastWrite), 0);
  DWORD written = 0;
  EXPECT_TRUE(bytes.empty() || ::WriteFile(other, bytes.data(), static_cast<DWORD>(bytes.size()),
                                           &written, nullptr) != 0);
  EXPECT_EQ(written, bytes.size());
  EXPECT_NE(::SetEndOfFile(other), 0);
  if (putBackLastWrite) {
    EXPECT_NE(::SetFileTime(other, nullptr, nullptr, &lastWrite), 0);
  }
  ::CloseHandle(other);
}

TEST_F(WindowsFileSystemTest, ARewriteByAnotherProgramShowsInTheStateEvenAtTheSameSize) {
  struct Case {
    Bytes rewrite;
    bool putBackLastWrite;
  };
  for (const Case& c : {Case{{}, false}, Case{{4, 5, 6}, false}, Case{{4, 5, 6}, true}}) {
    SCOPED_TRACE(std::to_string(c.rewrite.size()) + (c.putBackLastWrite ? ", time put back" : ""));
    dir.write("civil0.sve", {1, 2, 3});
    const FileHandle save = *files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None);
    const FileState before = *files.stateOf(save);
    std::array<std::uint8_t, 3> bytes{};
    ASSERT_TRUE(files.readAt(save, 0, bytes).ok());
    EXPECT_TRUE(files.stateOf(save)->unchangedSince(before));  // reading changes nothing
    rewriteInPlace(dir / "civil0.sve", c.rewrite, c.putBackLastWrite);
    const FileState after = *files.stateOf(save);
    EXPECT_TRUE(after.identity == before.identity);
    EXPECT_FALSE(after.unchangedSince(before));
    EXPECT_EQ(after.size, static_cast<std::int64_t>(c.rewrite.size()));
    if (c.putBackLastWrite) {
      EXPECT_EQ(after.modified, before.modified) << "the last-write time was not put back";
      EXPECT_NE(after.changed, before.changed) << "the change time missed the rewrite";
    }
    EXPECT_TRUE(files.close(save).ok());
  }
}

constexpr DWORD kSharingViolation = ERROR_SHARING_VIOLATION;

TEST_F(WindowsFileSystemTest, NoOtherProgramCanRenameTheSaveWhileTheRunHasItOpen) {
  dir.write("civil0.sve", {1, 2, 3});
  const FileHandle save = *files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None);
  // The opens share reading and writing but not deletion, which a rename needs.
  EXPECT_EQ(::MoveFileExW((dir / "civil0.sve").c_str(), (dir / "moved.sve").c_str(), 0), 0);
  const DWORD refusal = ::GetLastError();
  EXPECT_EQ(refusal, kSharingViolation);
  EXPECT_TRUE(files.close(save).ok());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"civil0.sve"});
}

// Another program's lock on the byte that every run locks.
HANDLE lockedByAnotherProgram(const std::filesystem::path& save) {
  HANDLE other =
      ::CreateFileW(save.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED where{};
  where.OffsetHigh = 0x7FFFFFFFU;
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_NE(
      ::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where), 0);
  return other;
}

TEST_F(WindowsFileSystemTest, TheRunsLockKeepsOtherLockersOffButNotTheSavesOwnBytes) {
  dir.write("civil0.sve", {1, 2, 3});
  const FileHandle first = *files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take);
  const FileResult<FileHandle> refused =
      files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ErrorNumber::PermissionDenied);
  const FileHandle second = *files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None);
  // Every handle still reads and writes the save, up to its end and past it.
  const std::array<std::uint8_t, 4> bytes{9, 8, 7, 6};
  EXPECT_EQ(valueOr(files.writeAt(second, 0, bytes), std::size_t{0}), 4U);
  std::array<std::uint8_t, 4> back{};
  EXPECT_EQ(valueOr(files.readAt(first, 0, back), std::size_t{0}), 4U);
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(files.truncate(first, 2).ok());
  // The lock ends with the handle that holds it.
  EXPECT_TRUE(files.close(first).ok());
  const FileResult<FileHandle> relocked =
      files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take);
  ASSERT_TRUE(relocked.ok());
  EXPECT_TRUE(files.close(*relocked).ok());
  EXPECT_TRUE(files.close(second).ok());

  HANDLE other = lockedByAnotherProgram(dir / "civil0.sve");
  const FileResult<FileHandle> locked =
      files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), ErrorNumber::PermissionDenied);
  ::CloseHandle(other);
  EXPECT_EQ(dir.read("civil0.sve"), (Bytes{9, 8}));
}

// Wine cannot send a console control event into a run at a chosen moment: closing a console
// window, logoff and shutdown come from a window station and a session manager that Wine's
// console on a pseudo-terminal does not have, and GenerateConsoleCtrlEvent sends only Ctrl+C and
// Ctrl+Break, which a run ignores anyway. So the handler is called here as the console calls it,
// on a thread of its own, through the file system's hold and release.
TEST(WindowsControlEvents, AnEventDuringAHoldWaitsForTheReleaseAndOnlyCtrlCAndBreakAreTaken) {
  windows::HeldControlEvents events;
  struct Case {
    DWORD event;
    int taken;
  };
  for (const Case c :
       {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE}, Case{CTRL_CLOSE_EVENT, FALSE},
        Case{CTRL_LOGOFF_EVENT, FALSE}, Case{CTRL_SHUTDOWN_EVENT, FALSE}}) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(windows::onControlEvent(c.event), c.taken);  // no hold: at once
    events.hold();
    std::atomic<bool> returned{false};
    std::atomic<int> taken{-1};
    std::thread handler([&] {
      taken = windows::onControlEvent(c.event);
      returned = true;
    });
    ::Sleep(200);
    EXPECT_FALSE(returned) << "the event acted during the hold";
    events.release();
    handler.join();
    EXPECT_EQ(taken, c.taken);
  }
}

struct Outcome {
  DWORD status = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

std::filesystem::path toolPath() {
  std::array<wchar_t, MAX_PATH> self{};
  ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  return std::filesystem::path(self.data()).parent_path() / "tarnwick.exe";
}

SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// An inheritable handle on a file, for the tool's standard handles.
HANDLE openForChild(const std::filesystem::path& path, DWORD access, DWORD creation,
                    DWORD share = kShareReadWrite) {
  SECURITY_ATTRIBUTES inherit = inheritable();
  return ::CreateFileW(path.c_str(), access, share, &inherit, creation, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Starts tarnwick.exe in `dir` with no console and these standard handles, as they are: nothing
// checks that they are handles at all, just as Windows does not. The process, or nothing.
HANDLE startTool(const TempDir& dir, HANDLE in, HANDLE out, HANDLE err, DWORD flags = 0) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring tool = toolPath().wstring();
  std::wstring commandLine = L"\"" + tool + L"\"";
  if (::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS | flags, nullptr, dir.path().c_str(), &startup,
                       &process) == 0) {
    ADD_FAILURE() << "cannot start " << toolPath() << ": error " << ::GetLastError();
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD waitForTool(HANDLE process) {
  DWORD status = 0xFFFFFFFF;
  if (process == nullptr) {
    return status;
  }
  if (::WaitForSingleObject(process, 30'000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 1);
    ADD_FAILURE() << "the tool did not end within 30 s";
  }
  ::GetExitCodeProcess(process, &status);
  ::CloseHandle(process);
  return status;
}

// Stops a run at its first writer's open, which none of the run's output comes near. The test
// runs the tool as its debugger, with a breakpoint at the entry of CreateFileW as kernel32 gives
// it to both: Wine, as Windows, maps a system DLL at the same address in every process, which is
// checked byte for byte before the breakpoint goes in. Of the run's opens of the save for
// writing, the first is the WordView's and the second the first writer's, whose handle then makes
// the check before the first write. Stopped there, the run has read both units and holds console
// events, and the open, the check and the writes are still to come.
class FirstWriterOpenStop {
 public:
  explicit FirstWriterOpenStop(std::function<void()> whileStopped)
      : whileStopped_(std::move(whileStopped)) {}

  bool stopped() const { return stopped_; }

  // Takes a run started as this test's debuggee through its debug events to its end: its exit
  // status, as waitForTool gives it.
  DWORD runToTheEnd(HANDLE process) {
    DWORD status = 0xFFFFFFFF;
    bool ended = process == nullptr;
    bool cutOff = false;
    while (!ended) {
      DEBUG_EVENT event{};
      if (::WaitForDebugEvent(&event, 30'000) == 0) {
        if (cutOff) {
          break;
        }
        ADD_FAILURE() << "the tool did not end within 30 s";
        ::TerminateProcess(process, 1);
        cutOff = true;
        continue;
      }
      DWORD continuation = DBG_CONTINUE;
      switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
          closeIfGiven(event.u.CreateProcessInfo.hFile);
          break;
        case LOAD_DLL_DEBUG_EVENT:
          closeIfGiven(event.u.LoadDll.hFile);
          if (event.u.LoadDll.lpBaseOfDll == entryModule()) {
            arm(process);
          }
          break;
        case EXCEPTION_DEBUG_EVENT:
          continuation = onException(process, event.dwThreadId, event.u.Exception.ExceptionRecord);
          break;
        case EXIT_PROCESS_DEBUG_EVENT:
          status = event.u.ExitProcess.dwExitCode;
          ended = true;
          break;
        default:
          break;
      }
      ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continuation);
    }
    if (process != nullptr) {
      ::CloseHandle(process);
    }
    EXPECT_TRUE(armed_) << "CreateFileW is not where it is in this process";
    return status;
  }

 private:
  static constexpr std::uint8_t kBreakpoint = 0xCC;  // int3
  static constexpr DWORD kTrapFlag = 0x100;

  static void closeIfGiven(HANDLE file) {
    if (file != nullptr) {
      ::CloseHandle(file);
    }
  }

  void* entryModule() const {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(entry_), &module);
    return module;
  }

  void arm(HANDLE process) {
    std::array<std::uint8_t, 16> there{};
    SIZE_T got = 0;
    if (::ReadProcessMemory(process, entry_, there.data(), there.size(), &got) == 0 ||
        got != there.size() || std::memcmp(there.data(), entry_, there.size()) != 0) {
      return;
    }
    armed_ = poke(process, kBreakpoint);
  }

  bool poke(HANDLE process, std::uint8_t byte) const {
    SIZE_T put = 0;
    return ::WriteProcessMemory(process, entry_, &byte, 1, &put) != 0 && put == 1 &&
           ::FlushInstructionCache(process, entry_, 1) != 0;
  }

  // CreateFileW's first two arguments, in RCX and RDX at its entry: the name and the access.
  static bool opensTheSaveForWriting(HANDLE process, const CONTEXT& context) {
    if ((context.Rdx & GENERIC_WRITE) == 0) {
      return false;
    }
    std::array<wchar_t, sizeof "civil0.sve"> name{};
    SIZE_T got = 0;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the tool, as its register holds it
    const auto* const at = reinterpret_cast<const void*>(context.Rcx);
    return ::ReadProcessMemory(process, at, name.data(), sizeof name, &got) != 0 &&
           got == sizeof name && name.back() == L'\0' &&
           ::CompareStringOrdinal(name.data(), -1, L"civil0.sve", -1, TRUE) == CSTR_EQUAL;
  }

  DWORD onException(HANDLE process, DWORD threadId, const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode == EXCEPTION_SINGLE_STEP && stepping_) {
      stepping_ = false;
      poke(process, kBreakpoint);  // past the entry: the breakpoint goes back for the next open
      return DBG_CONTINUE;
    }
    if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
      return DBG_EXCEPTION_NOT_HANDLED;
    }
    if (record.ExceptionAddress != entry_) {
      return DBG_CONTINUE;  // the loader's own, as it starts a debuggee
    }
    HANDLE thread = ::OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, threadId);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;  // RIP and EFlags, RCX and RDX among them
    if (thread == nullptr || ::GetThreadContext(thread, &context) == 0) {
      ADD_FAILURE() << "no context of the tool's thread: error " << ::GetLastError();
      closeIfGiven(thread);
      return DBG_CONTINUE;
    }
    // The open goes on from its entry, as the tool made it.
    poke(process, *static_cast<const std::uint8_t*>(entry_));
    context.Rip = reinterpret_cast<DWORD64>(entry_);
    if (opensTheSaveForWriting(process, context) && ++writingOpens_ == 2) {
      stopped_ = true;
      whileStopped_();  // the breakpoint stays out: no later open matters
    } else {
      context.EFlags |= kTrapFlag;
      stepping_ = true;
    }
    ::SetThreadContext(thread, &context);
    ::CloseHandle(thread);
    return DBG_CONTINUE;
  }

  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): a function's address as bytes
  void* const entry_ =
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CreateFileW"));
  std::function<void()> whileStopped_;
  bool armed_ = false;
  bool stepping_ = false;
  bool stopped_ = false;
  int writingOpens_ = 0;
};

// The tool's standard handles where a test sets them; the others are NUL for input and files
// that the outcome captures for output and errors.
struct Streams {
  std::optional<HANDLE> in;
  std::optional<HANDLE> out;
  std::optional<HANDLE> err;
};

// Runs tarnwick.exe in `dir` to its end, stopped on the way where `stop` is given.
Outcome runTool(const TempDir& dir, const Streams& streams = {},
                FirstWriterOpenStop* stop = nullptr) {
  const TempDir capture;
  HANDLE nul = openForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = openForChild(capture / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = openForChild(capture / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
  Outcome outcome;
  HANDLE process =
      startTool(dir, streams.in.value_or(nul), streams.out.value_or(out), streams.err.value_or(err),
                stop != nullptr ? DEBUG_ONLY_THIS_PROCESS : 0);
  outcome.status = stop != nullptr ? stop->runToTheEnd(process) : waitForTool(process);
  ::CloseHandle(nul);
  ::CloseHandle(out);
  ::CloseHandle(err);
  outcome.out = capture.text("stdout");
  outcome.err = capture.text("stderr");
  return outcome;
}

TEST(WindowsEndToEnd, EndingsAreByteForByteAsOnLinux) {
  struct Case {
    std::string name;
    std::optional<TestSave> save;
    std::string out;
    DWORD status;
    bool patches;
  };
  for (const Case& c : {
           Case{"missing", std::nullopt, kNoFileOutput, 0, false},
           Case{"year", TestSave::patchable().year(3980),
                summaryOf("  3980 AD ", "Veskari", "Orla Brandt") + "\r\nYear not 3980 BCE\r\n", 0,
                false},
           Case{"settler", TestSave::patchable().unit(0, 0, kOtherUnit),
                kPatchableSummary + "\r\nUnit not a settler\r\n", 0, false},
           Case{"patch", TestSave::patchable(), kPatchableSummary + "\r\n", 0, true},
           Case{"short save", TestSave::patchable().resize(300), kPatchableSummary + "\r\n", 0,
                true},
           Case{"name bytes", TestSave::patchable().people(0, "A\rB\nC\x1b\xc8"),
                summaryOf("  3980 BCE", "A\r\nB\r\nC\x1b\xc8", "Orla Brandt") + "\r\n", 0, true},
           Case{"slot 15", TestSave::patchable(15),
                failureAfterSummary("Bad record number", "duplicateSettler/read-unit-0"), 255,
                false},
       }) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.save) {
      dir.write("civil0.sve", c.save->bytes());
    }
    const Outcome outcome = runTool(dir);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    if (c.save) {
      const Bytes& before = c.save->bytes();
      EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(before, before[2]) : before);
    } else {
      EXPECT_TRUE(dir.entries().empty());
    }
  }
}

const std::string kRepeatedOpenRefused =
    failureAfterOpening("Permission denied", "1000 of ", "trap/repeated-open");

TEST(WindowsEndToEnd, ASaveHeldWithoutSharingIsPermissionDeniedAtTheRepeatedOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  // The helper: a handle that shares nothing, as another program holding the save would.
  HANDLE held = ::CreateFileW((dir / "civil0.sve").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome outcome = runTool(dir);
  ::CloseHandle(held);
  EXPECT_EQ(outcome.out, kRepeatedOpenRefused);
  EXPECT_EQ(outcome.status, 255U);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

const std::string kWordViewRefused =
    failureAfterOpening("Permission denied", "No line number in ", "run/open-word-view");

TEST(WindowsEndToEnd, ASaveThatAnotherProgramLockedIsPermissionDeniedAtTheWordViewOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  HANDLE other = lockedByAnotherProgram(dir / "civil0.sve");
  const Outcome outcome = runTool(dir);
  ::CloseHandle(other);
  EXPECT_EQ(outcome.out, kWordViewRefused);
  EXPECT_EQ(outcome.status, 255U);
  EXPECT_EQ(dir.read("civil0.sve"), save);
}

// A run whose output goes into a pipe of the smallest buffer, read only as far as the test asks:
// the run then waits in its next write, at a point of the test's choosing.
class HeldRun {
 public:
  explicit HeldRun(const TempDir& dir) {
    SECURITY_ATTRIBUTES inherit = inheritable();
    HANDLE writeEnd = nullptr;
    if (::CreatePipe(&readEnd_, &writeEnd, &inherit, 1) == 0) {
      ADD_FAILURE() << "no pipe: error " << ::GetLastError();
      return;
    }
    ::SetHandleInformation(readEnd_, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = openForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
    process_ = startTool(dir, nul, writeEnd, writeEnd);
    ::CloseHandle(writeEnd);
    ::CloseHandle(nul);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  ~HeldRun() { static_cast<void>(finish()); }

  // Reads the output up to the end of `mark`; true when the run then still waits.
  bool holdAfter(const std::string& mark) {
    readUntil(mark);
    return process_ != nullptr && ::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0;
  }
  // Lets the run go on to its end.
  Outcome finish() {
    readUntil("");
    if (readEnd_ != nullptr) {
      ::CloseHandle(readEnd_);
      readEnd_ = nullptr;
    }
    if (process_ != nullptr) {
      outcome_.status = waitForTool(process_);
      process_ = nullptr;
    }
    return outcome_;
  }

 private:
  void readUntil(const std::string& mark) {
    char byte = 0;
    DWORD got = 0;
    while (readEnd_ != nullptr && (mark.empty() || outcome_.out.find(mark) == std::string::npos) &&
           ::ReadFile(readEnd_, &byte, 1, &got, nullptr) != 0 && got == 1) {
      outcome_.out += byte;
    }
  }

  HANDLE readEnd_ = nullptr;
  HANDLE process_ = nullptr;
  Outcome outcome_;
};

// The leader's name is shown after the WordView open took the lock and before the check that
// comes just before the first unit write.
const std::string kShownAfterTheLock = "Orla Brandt";

TEST(WindowsEndToEnd, ASecondRunOnTheSaveOfARunningOneIsPermissionDeniedAtTheWordViewOpen) {
  const TempDir dir;
  const Bytes save = TestSave::patchable().bytes();
  dir.write("civil0.sve", save);
  HeldRun first(dir);
  const bool firstWaits = first.holdAfter(kShownAfterTheLock);
  const Outcome second = runTool(dir);
  const Outcome firstOutcome = first.finish();
  ASSERT_TRUE(firstWaits) << "the first run did not wait in its write: " << firstOutcome.out;
  EXPECT_EQ(second.out, kWordViewRefused);
  EXPECT_EQ(second.status, 255U);
  EXPECT_EQ(firstOutcome.out, kPatchableSummary + "\r\n");
  EXPECT_EQ(firstOutcome.status, 0U);
  EXPECT_EQ(dir.read("civil0.sve"), patched(save, save[2]));
}

// Another program rewrites the save in place while the run goes on: held in its output once the
// leader's name is shown, before it reads the units, or stopped at its first writer's open, which
// the check follows. Emptied, or at the same size: other names; the same with the
// last-write time put back; or another player's unit, which the run never reads, with the
// last-write time put back, so that only the change time tells. The check through the first
// writer sees each, and nothing is written: the save is the other program's, byte for byte.
TEST(WindowsEndToEnd, ASaveRewrittenInPlaceDuringTheRunIsNotPatched) {
  struct Rewrite {
    std::string name;
    Bytes bytes;
    bool putBackLastWrite;
  };
  const Bytes otherNames = TestSave::patchable().people(0, "Halvard").bytes();
  const Bytes otherPlayersUnit = TestSave::patchable().unit(1, 0, kOtherUnit).bytes();
  for (const bool atTheWriterOpen : {false, true}) {
    for (const Rewrite& r :
         {Rewrite{"emptied", {}, false}, Rewrite{"other names", otherNames, false},
          Rewrite{"other names, last-write time put back", otherNames, true},
          Rewrite{"another player's unit, last-write time put back", otherPlayersUnit, true}}) {
      SCOPED_TRACE(r.name + (atTheWriterOpen ? ", at the first writer's open" : ", in the output"));
      const TempDir dir;
      dir.write("civil0.sve", TestSave::patchable().bytes());
      const auto rewrite = [&] { rewriteInPlace(dir / "civil0.sve", r.bytes, r.putBackLastWrite); };
      Outcome outcome;
      bool held = false;
      if (atTheWriterOpen) {
        FirstWriterOpenStop stop(rewrite);
        outcome = runTool(dir, {}, &stop);
        held = stop.stopped();
      } else {
        HeldRun run(dir);
        held = run.holdAfter(kShownAfterTheLock);
        rewrite();
        outcome = run.finish();
      }
      ASSERT_TRUE(held) << "the run did not stop: " << outcome.out;
      EXPECT_EQ(outcome.out,
                failureAfterSummary("Path/File access error", "duplicateSettler/check-unchanged"));
      EXPECT_EQ(outcome.status, 255U);
      EXPECT_EQ(dir.read("civil0.sve"), r.bytes);
    }
  }
}

// Output onto the save, as "tarnwick 1<>civil0.sve" and "tarnwick >>civil0.sve" give it, or
// through another name of the same file: the run's text is discarded and the save ends as the run
// left it, byte for byte.
TEST(WindowsEndToEnd, OutputOntoTheSaveIsDiscardedAndTheRunGoesOn) {
  struct Way {
    std::string name;
    DWORD access;
    std::string file;
  };
  struct Save {
    std::string name;
    TestSave save;
    DWORD status;
    bool patches;
  };
  for (const Way& way :
       {Way{"1<>", GENERIC_READ | GENERIC_WRITE, "civil0.sve"},
        Way{">>", FILE_APPEND_DATA, "civil0.sve"}, Way{"a hard link", GENERIC_WRITE, "link.sve"}}) {
    for (const Save& c : {Save{"patch", TestSave::patchable(), 0, true},
                          Save{"year", TestSave::patchable().year(3980), 0, false},
                          Save{"slot 15", TestSave::patchable(15), 255, false}}) {
      SCOPED_TRACE(way.name + ", " + c.name);
      const TempDir dir;
      const Bytes& before = c.save.bytes();
      dir.write("civil0.sve", before);
      if (way.file != "civil0.sve") {
        ASSERT_NE(
            ::CreateHardLinkW((dir / way.file).c_str(), (dir / "civil0.sve").c_str(), nullptr), 0);
      }
      HANDLE onSave = openForChild(dir / way.file, way.access, OPEN_EXISTING);
      ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
      const Outcome outcome = runTool(dir, Streams{std::nullopt, onSave, onSave});
      ::CloseHandle(onSave);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(dir.read("civil0.sve"), c.patches ? patched(before, before[2]) : before);
    }
  }
}

// Output onto a save that another program holds so that every open of the run is refused: no open
// tells which file the save is, and the text is held to the end. The file that the save's name
// reaches then tells: the text is discarded when that is the output's file, and written when the
// output goes to another one.
TEST(WindowsEndToEnd, OutputOntoASaveThatNoOpenReachedIsDiscarded) {
  struct Holding {
    std::string name;
    DWORD access;  // the other program's handle on the save
    DWORD share;
    DWORD outAccess;  // standard output's handle on the save
    DWORD outShare;   // leaving room for the other program's access
  };
  for (const Holding& h : {
           Holding{">>, the save held sharing writing only", GENERIC_READ, FILE_SHARE_WRITE,
                   FILE_APPEND_DATA, kShareReadWrite},
           Holding{"1<>, the save held with deletion access", DELETE, kShareReadWrite,
                   GENERIC_READ | GENERIC_WRITE, kShareReadWrite | FILE_SHARE_DELETE},
       }) {
    for (const bool ontoSave : {true, false}) {
      SCOPED_TRACE(h.name + (ontoSave ? "" : ", output to another file"));
      const TempDir dir;
      const Bytes save = TestSave::patchable().bytes();
      dir.write("civil0.sve", save);
      HANDLE onSave = ontoSave
                          ? openForChild(dir / "civil0.sve", h.outAccess, OPEN_EXISTING, h.outShare)
                          : nullptr;
      ASSERT_NE(onSave, INVALID_HANDLE_VALUE);
      HANDLE held = ::CreateFileW((dir / "civil0.sve").c_str(), h.access, h.share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
      const Outcome outcome =
          runTool(dir, ontoSave ? Streams{std::nullopt, onSave, std::nullopt} : Streams{});
      ::CloseHandle(held);
      if (ontoSave) {
        ::CloseHandle(onSave);
      }
      EXPECT_EQ(outcome.status, 255U);
      EXPECT_EQ(outcome.out, ontoSave ? "" : kRepeatedOpenRefused);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(dir.read("civil0.sve"), save);
    }
  }
}

// A folder under the save's name is no file that output could be: its report reaches the output.
TEST(WindowsEndToEnd, AFolderUnderTheSavesNameIsReportedIntoTheOutputFile) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "civil0.sve");
  const Outcome outcome = runTool(dir);
  EXPECT_EQ(outcome.out,
            failureAfterOpening("Path/File access error", "1000 of ", "trap/repeated-open"));
  EXPECT_EQ(outcome.status, 255U);
}

// A standard handle that the tool does not get loses its output, and the run goes on. A parent
// under Wine cannot pass the worse case, a number that names no handle in the tool and so would
// name the save once an open took it: Wine starts a program with no handle where its parent passed
// such a number, and its loader takes the lowest free numbers for its own handles before the
// program runs. WindowsConsoleTest below causes that case inside one process.
TEST(WindowsEndToEnd, AMissingStandardHandleLosesItsOutputAndTheRunGoesOn) {
  // A number under which the test holds no handle.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle that is only a number is the point
  auto* const unheld = reinterpret_cast<HANDLE>(std::uintptr_t{0x7FF0});
  DWORD flags = 0;
  ASSERT_EQ(::GetHandleInformation(unheld, &flags), 0);
  struct Case {
    std::string name;
    Streams streams;
  };
  for (const Case& c : {
           Case{"no output", Streams{std::nullopt, nullptr, std::nullopt}},
           Case{"invalid output", Streams{std::nullopt, INVALID_HANDLE_VALUE, std::nullopt}},
           Case{"unheld output", Streams{std::nullopt, unheld, std::nullopt}},
           Case{"none at all", Streams{nullptr, nullptr, nullptr}},
           Case{"all unheld", Streams{unheld, unheld, unheld}},
       }) {
    for (const int slot : {0, 15}) {
      SCOPED_TRACE(c.name + ", slot " + std::to_string(slot));
      const TempDir dir;
      const Bytes before = TestSave::patchable(slot).bytes();
      dir.write("civil0.sve", before);
      const Outcome outcome = runTool(dir, c.streams);
      EXPECT_EQ(outcome.status, slot == 0 ? 0U : 255U);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(dir.read("civil0.sve"), slot == 0 ? patched(before, 0) : before);
    }
  }
}

// The worse case that Wine keeps a parent from causing, caused inside this process: standard
// output names a handle that was closed, and the save's open then takes that number.
TEST(WindowsConsoleTest, AStandardHandleThatNamesNoHandleStaysUnusedWhenAnOpenTakesItsNumber) {
  const TempDir dir;
  dir.write("civil0.sve", {1, 2, 3});
  // First, as a change of folder holds a handle on the new one.
  const std::filesystem::path previousFolder = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE closed = ::CreateFileW(L"closed", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(closed);
  ::SetStdHandle(STD_OUTPUT_HANDLE, closed);
  bool numberTaken = false;
  {
    windows::WindowsFileSystem files;
    windows::WindowsConsole console;
    files.watchOpens(console.outputHold());
    const FileResult<FileHandle> save =
        files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None);
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    numberTaken = save && save->value == reinterpret_cast<std::intptr_t>(closed);
    console.write("Year   > ");
    console.writeLineEnd();
    if (save) {
      static_cast<void>(files.close(*save));
    }
  }
  std::filesystem::current_path(previousFolder);
  if (!numberTaken) {
    GTEST_SKIP() << "the save's open did not take the closed handle's number here";
  }
  EXPECT_EQ(dir.read("civil0.sve"), (Bytes{1, 2, 3}));
}

// What decides, when no open succeeded, whether the held text goes out: the file that the name
// looked for reaches at the end. Under Wine no other program's handle makes the attribute open
// fail for a file that is there (even one marked for deletion opens), so an invalid name stands in
// for a save whose file cannot be told.
TEST(WindowsConsoleTest, TextHeldToTheEndIsWrittenOnlyWhenTheNameLookedForIsMissingOrAnotherFile) {
  struct Case {
    std::string lookedFor;  // empty: the run looked for nothing
    bool written;
  };
  for (const Case& c : {Case{"", true}, Case{"missing.sve", true}, Case{"gone\\civil0.sve", true},
                        Case{"other.sve", true}, Case{"out", false}, Case{"civil0|.sve", false}}) {
    SCOPED_TRACE(c.lookedFor);
    const TempDir dir;
    dir.write("other.sve", {1, 2, 3});
    HANDLE out = ::CreateFileW((dir / "out").c_str(), GENERIC_WRITE, kShareReadWrite, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    {
      windows::WindowsFileSystem files;
      windows::WindowsConsole console;
      files.watchOpens(console.outputHold());
      if (!c.lookedFor.empty()) {
        // Held as another program may hold the save, so that the open fails.
        const std::wstring name(c.lookedFor.begin(), c.lookedFor.end());
        HANDLE held = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_FALSE(files.openExisting(c.lookedFor, Access::ReadOnly, RunLock::None).ok());
        if (held != INVALID_HANDLE_VALUE) {
          ::CloseHandle(held);
        }
      }
      console.write("Year   > ");
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    ::CloseHandle(out);
    std::filesystem::current_path(previousFolder);
    EXPECT_EQ(dir.text("out"), c.written ? "Year   > " : "");
  }
}

}  // namespace
}  // namespace tarnwick::testing
