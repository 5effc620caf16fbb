#pragma once

// The Windows tests' harness for the whole tool: tarnwick.exe started as a parent process starts
// it, with the standard handles that a test chooses, and held in its output or stopped, with the
// test as its debugger, at a point of the test's choosing, so that another program can act there.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/temp_dir.h"
#include "tests/support/windows_files.h"

namespace tarnwick::testing {

struct Outcome {
  DWORD status = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// tarnwick.exe lies beside the test program.
inline std::filesystem::path toolPath() {
  std::array<wchar_t, MAX_PATH> self{};
  ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  return std::filesystem::path(self.data()).parent_path() / "tarnwick.exe";
}

inline SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// An inheritable handle on a file, for the tool's standard handles.
inline HANDLE openForChild(const std::filesystem::path& path, DWORD access, DWORD creation,
                           DWORD share = kShareReadWrite) {
  SECURITY_ATTRIBUTES inherit = inheritable();
  return ::CreateFileW(path.c_str(), access, share, &inherit, creation, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Starts tarnwick.exe in `dir` with these standard handles, as they are: nothing checks that they
// are handles at all, just as Windows does not. With no console unless `creation` leaves out
// DETACHED_PROCESS. The process, or nothing.
inline HANDLE startTool(const std::filesystem::path& dir, HANDLE in, HANDLE out, HANDLE err,
                        DWORD creation = DETACHED_PROCESS, const std::wstring& arguments = {}) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring tool = toolPath().wstring();
  std::wstring commandLine = L"\"" + tool + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  if (::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, creation, nullptr,
                       dir.c_str(), &startup, &process) == 0) {
    ADD_FAILURE() << "cannot start " << toolPath() << ": error " << ::GetLastError();
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

inline HANDLE startTool(const TempDir& dir, HANDLE in, HANDLE out, HANDLE err,
                        DWORD creation = DETACHED_PROCESS, const std::wstring& arguments = {}) {
  return startTool(dir.path(), in, out, err, creation, arguments);
}

inline DWORD waitForTool(HANDLE process) {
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

// Runs tarnwick.exe in `dir` to its end, stopped on the way where `stop` is given, with these
// arguments after its name.
inline Outcome runTool(const std::filesystem::path& dir, const Streams& streams = {},
                       FirstWriterOpenStop* stop = nullptr, const std::wstring& arguments = {}) {
  const TempDir capture;
  HANDLE nul = openForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = openForChild(capture / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = openForChild(capture / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
  Outcome outcome;
  HANDLE process =
      startTool(dir, streams.in.value_or(nul), streams.out.value_or(out), streams.err.value_or(err),
                DETACHED_PROCESS | (stop != nullptr ? DEBUG_ONLY_THIS_PROCESS : 0), arguments);
  outcome.status = stop != nullptr ? stop->runToTheEnd(process) : waitForTool(process);
  ::CloseHandle(nul);
  ::CloseHandle(out);
  ::CloseHandle(err);
  outcome.out = capture.text("stdout");
  outcome.err = capture.text("stderr");
  return outcome;
}

inline Outcome runTool(const TempDir& dir, const Streams& streams = {},
                       FirstWriterOpenStop* stop = nullptr, const std::wstring& arguments = {}) {
  return runTool(dir.path(), streams, stop, arguments);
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
  // Reads what the run writes until `mark` has come (or, for none, until the pipe closes), for
  // 30 s at most: a run that hangs ends the wait with a failure that names the mark.
  void readUntil(const std::string& mark) {
    const ULONGLONG deadline = ::GetTickCount64() + 30'000;
    while (readEnd_ != nullptr && (mark.empty() || outcome_.out.find(mark) == std::string::npos)) {
      DWORD waiting = 0;
      if (::PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &waiting, nullptr) == 0) {
        return;  // the run closed its end
      }
      if (waiting == 0) {
        if (::GetTickCount64() > deadline) {
          ADD_FAILURE() << "waited 30 s for the run to write "
                        << (mark.empty() ? std::string("to its end") : '"' + mark + '"')
                        << "; it wrote: " << outcome_.out;
          if (process_ != nullptr) {
            ::TerminateProcess(process_, 1);
          }
          return;
        }
        ::Sleep(5);
        continue;
      }
      char byte = 0;
      DWORD got = 0;
      if (::ReadFile(readEnd_, &byte, 1, &got, nullptr) == 0 || got != 1) {
        return;
      }
      outcome_.out += byte;
    }
  }

  HANDLE readEnd_ = nullptr;
  HANDLE process_ = nullptr;
  Outcome outcome_;
};

}  // namespace tarnwick::testing
