#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/windows/windows_file_system.h"

namespace tarnwick::windows {

// Standard output, and the keyboard through the console's input buffer. A standard handle that is
// missing, or a number that the process holds no handle under, is never used: its output is lost,
// and no file that a later open gives that number can receive it.
class WindowsConsole : public Console {
 public:
  WindowsConsole();
  // Output to a disk file waits until `saveFound` knows which file the run's first open reached:
  // if that is the output's file, the save itself, every byte of it is discarded. When no open
  // reached a file, the file that the name looked for reaches at the end decides: the text is
  // written if there is none or it is another file, and discarded if it is the output's file or
  // cannot be told. A run that looked for no file writes its text at the end.
  explicit WindowsConsole(const FirstOpenRecord& saveFound);
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  WindowsConsole(WindowsConsole&&) = delete;
  WindowsConsole& operator=(WindowsConsole&&) = delete;
  // Virtual: native.h builds the run's console on this one.
  virtual ~WindowsConsole();

  void write(std::string_view text) override;
  void writeLineEnd() override;
  void writePlainLine(std::string_view line) override;
  bool inputIsConsole() override { return inputIsConsole_; }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override;
  void placeCursorAtColumn(int column) override;
  void waitForKey() override;

 private:
  void writeRedirected(std::string_view bytes);
  // Settles a held output once the save is known: written or discarded from then on.
  void settle();
  // Whether the text still held when no open succeeded is safe to write.
  bool heldTextMissesTheSave() const;

  void* input_;
  void* output_;
  bool inputIsConsole_;
  bool outputIsConsole_;
  const FirstOpenRecord* saveFound_ = nullptr;
  std::optional<FileIdentity> outputFile_;  // while its text is held
  bool discard_ = false;
  std::string held_;
};

}  // namespace tarnwick::windows
