#include "console.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

#include "calls.h"
#include "file_system.h"
#include "save/save_file_name.h"
#include "system/code_page_437.h"

namespace tarnwick::windows {

namespace {

constexpr int kDefaultWidth = 80;

bool isConsoleHandle(HANDLE handle) {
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

// Standard output's bytes as they are; a failed write only loses the text.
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

// FILE_ID_INFO and its class, from Windows 8 on: declared here, as the tool is built for Windows 7
// too, where the call refuses the class and the file stays untold.
struct FileIdInfo128 {
  ULONGLONG volume;
  std::array<BYTE, 16> identifier;
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(0x12);

// The handle's file by its index where GetFileInformationByHandle cannot tell it: Wine answers
// ERROR_INVALID_HANDLE there for a Unix file that it was handed as a standard handle, yet tells
// its index (the inode, as for the files it opens itself) and its length; it cannot tell its
// volume, so the volume counts as untold unless the handle gives it.
OutputFile fileByIndex(HANDLE handle) {
  FileIdInfo128 id{};
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, kFileIdInfo, &id, sizeof id) == 0 ||
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) {
    return {OutputFile::Kind::Unknown, {}, std::nullopt};
  }
  std::uint64_t index = 0;
  for (std::size_t byte = 16; byte-- > 0;) {
    if (byte >= 8 && id.identifier.at(byte) != 0) {
      // An index wider than GetFileInformationByHandle's (ReFS) cannot be compared: untold.
      return {OutputFile::Kind::Unknown, {}, std::nullopt};
    }
    index = (index << 8) | id.identifier.at(byte);
  }
  DWORD serial = 0;
  const bool volumeTold = ::GetVolumeInformationByHandleW(handle, nullptr, 0, &serial, nullptr,
                                                          nullptr, nullptr, 0) != 0;
  OutputFile file{OutputFile::Kind::File, {serial, index}, std::nullopt};
  file.deviceUntold = !volumeTold;
  if (standard.Directory == FALSE) {
    file.size = standard.EndOfFile.QuadPart;
  }
  return file;
}

// Standard output's handle as the hold needs it: fileBehind's answer with the file's own name
// (GetFinalPathNameByHandleW; Unknown where that fails). Where the file cannot give its
// information by handle but tells its index and length (Wine, for a Unix file it was handed), a
// file of that index and an untold volume.
OutputFile outputBehind(HANDLE handle) {
  OutputFile file = fileBehind(handle);
  if (file.kind == OutputFile::Kind::Unknown && ::GetFileType(handle) == FILE_TYPE_DISK) {
    file = fileByIndex(handle);
  }
  if (file.kind == OutputFile::Kind::File) {
    // A name outside ASCII is another name: the save's is plain ASCII.
    file.ownName = finalNameBehind(handle);
    file.name = file.ownName.told() ? outputNameOf(file.ownName.text()) : OutputName::Unknown;
  }
  return file;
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

WindowsStandardOutput::WindowsStandardOutput()
    : handle_(heldStandardHandle(STD_OUTPUT_HANDLE)), isConsole_(isConsoleHandle(handle_)) {}

void WindowsStandardOutput::put(std::string_view bytes) {
  writeBytes(handle_, bytes);
}

// A console, a pipe or a device is never the save; a handle that cannot say what it reaches may
// be a file, and is held as one.
OutputFile WindowsStandardOutput::describe() {
  return handle_ != nullptr && !isConsole_ ? outputBehind(handle_) : OutputFile{};
}

WindowsConsole::WindowsConsole(const WindowsStandardOutput& output)
    : input_(heldStandardHandle(STD_INPUT_HANDLE)),
      outputHandle_(output.handle()),
      inputIsConsole_(isConsoleHandle(input_)),
      outputIsConsole_(output.isConsole()) {}

// Explorer starts a console program in a console of its own, which Windows closes as the program
// ends; a command prompt's console holds the prompt's process too. Both standard handles must be
// that console, or a key wait would read or show somewhere else.
bool WindowsConsole::closesWithTheRun() {
  std::array<DWORD, 2> processes{};
  return inputIsConsole() && outputIsConsole() &&
         calls::getConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void WindowsConsole::write(std::string_view text) {
  writeGlyphs(outputHandle_, text);
}

void WindowsConsole::writeLineEnd() {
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
