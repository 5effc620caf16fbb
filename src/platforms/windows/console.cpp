#include "console.h"

#include <windows.h>

#include <array>
#include <string>

#include "calls.h"
#include "file_system.h"
#include "interruptions.h"
#include "system/code_page_437.h"

namespace tarnwick::windows {

namespace {

constexpr int kDefaultWidth = 80;

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && calls::getConsoleMode(handle, &mode) != 0;
}

// A standard handle as the process holds it, or nothing. A parent can pass any number as a
// standard handle; one that names no open handle here would later name the save, once an open
// takes that number.
HANDLE heldStandardHandle(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  ::SetLastError(NO_ERROR);
  if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return nullptr;
  }
  return handle;
}

// Redirected output is written byte for byte; a failed write only loses the text.
void writeBytes(HANDLE handle, std::string_view bytes) {
  if (handle == nullptr) {
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
            0 ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// On a console every byte shows as its code page 437 glyph, whatever the console's code page.
void writeGlyphs(HANDLE handle, std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (const char byte : bytes) {
    wide += static_cast<wchar_t>(glyphOf(static_cast<std::uint8_t>(byte)));
  }
  DWORD written = 0;
  ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

int windowWidth(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle, &info) == 0) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool isModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// Input as single key events, with Ctrl+C read as a key; the mode found is restored at the end.
class KeyMode {
 public:
  explicit KeyMode(HANDLE input) : input_(input) {
    if (::GetConsoleMode(input_, &saved_) != 0) {
      restore_ = true;
      ::SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT |
                                                            ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  ~KeyMode() {
    if (restore_) {
      ::SetConsoleMode(input_, saved_);
    }
  }

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool restore_ = false;
};

}  // namespace

WindowsConsole::WindowsConsole()
    : WindowsConsole(
          Handles{heldStandardHandle(STD_INPUT_HANDLE), heldStandardHandle(STD_OUTPUT_HANDLE)}) {}

WindowsConsole::WindowsConsole(const Handles& handles)
    : input_(handles.input),
      outputHandle_(handles.output),
      inputIsConsole_(isConsole(handles.input)),
      outputIsConsole_(isConsole(handles.output)) {}

// Explorer starts a console program in a console of its own, which Windows closes as the program
// ends; a command prompt's console holds the prompt's process too. Both standard handles must be
// that console, or a key wait would read or show somewhere else.
bool WindowsConsole::closesWithTheRun() {
  std::array<DWORD, 2> processes{};
  return inputIsConsole() && outputIsConsole() &&
         calls::getConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void WindowsConsole::put(std::string_view bytes) {
  writeBytes(outputHandle_, bytes);
}

// A console, a pipe or a device is never the save; a handle that cannot say what it reaches may
// be a file, and is held as one.
OutputFile WindowsConsole::describe() {
  return outputHandle_ != nullptr && !outputIsConsole() ? outputBehind(outputHandle_)
                                                        : OutputFile{};
}

void WindowsConsole::write(std::string_view text) {
  outputIsConsole() ? writeGlyphs(outputHandle_, text) : put(text);
}

void WindowsConsole::writeLineEnd() {
  if (!outputIsConsole()) {
    put("\r\n");
    return;
  }
  DWORD written = 0;
  ::WriteConsoleW(outputHandle_, L"\r\n", 2, &written, nullptr);
}

void WindowsConsole::writePlainLine(std::string_view line) {
  write(line);
  writeLineEnd();
}

int WindowsConsole::width() {
  if (const int columns = windowWidth(outputHandle_); columns > 0) {
    return columns;
  }
  // Output is redirected: the width of the console the process is attached to, if any.
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    const int columns = windowWidth(console);
    ::CloseHandle(console);
    if (columns > 0) {
      return columns;
    }
  }
  return kDefaultWidth;
}

void WindowsConsole::placeCursorAtColumn(int column) {
  if (!outputIsConsole()) {
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(outputHandle_, &info) == 0) {
    return;
  }
  const COORD place{static_cast<SHORT>(column - 1), info.dwCursorPosition.Y};
  ::SetConsoleCursorPosition(outputHandle_, place);
}

void WindowsConsole::waitForKey() {
  ::Sleep(150);
  ::FlushConsoleInputBuffer(input_);
  {
    const KeyMode keyMode(input_);
    for (;;) {
      INPUT_RECORD record{};
      DWORD count = 0;
      // A failed read ends the wait as a key would.
      if (::ReadConsoleInputW(input_, &record, 1, &count) == 0 || count == 0) {
        break;
      }
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
          !isModifier(record.Event.KeyEvent.wVirtualKeyCode)) {
        break;
      }
    }
    ::FlushConsoleInputBuffer(input_);
  }
}

}  // namespace tarnwick::windows
