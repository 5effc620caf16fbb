#include <windows.h>

#include <shellapi.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "console.h"
#include "file_system.h"
#include "interruptions.h"

namespace {

// The command line as Windows holds it, in UTF-16, split as the C runtime splits it, each word as
// UTF-8: a path that Explorer hands over for a dropped save (spaces and letters outside the ANSI
// code page included) arrives whole.
std::vector<std::string> argumentsOfCommandLine() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    const std::wstring_view word(words[i]);
    const int size = static_cast<int>(word.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, word.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
      ::WideCharToMultiByte(CP_UTF8, 0, word.data(), size, utf8.data(), bytes, nullptr, nullptr);
    }
    arguments.push_back(std::move(utf8));
  }
  ::LocalFree(static_cast<HLOCAL>(words));
  return arguments;
}

}  // namespace

// The Windows entry: Ctrl+C and Ctrl+Break kept from ending the run, then the run, which keeps
// standard output's text out of the save.
int main() {
  tarnwick::windows::installControlHandler();
  tarnwick::windows::WindowsFileSystem files;
  tarnwick::windows::WindowsStandardOutput output;
  tarnwick::windows::WindowsConsole console(output);
  tarnwick::windows::HeldControlEvents events;
  tarnwick::windows::WindowsPaths paths;
  const std::vector<std::string> words = argumentsOfCommandLine();
  std::vector<const char*> pointers;
  pointers.reserve(words.size());
  for (const std::string& word : words) {
    pointers.push_back(word.c_str());
  }
  return static_cast<int>(
      tarnwick::runTarnwick(files, console, output, events,
                            {std::span<const char* const>(pointers), tarnwick::Platform::Windows,
                             "More in README.txt, beside tarnwick.exe", &paths}));
}
