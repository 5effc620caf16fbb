#pragma once

#include <string_view>

#include "system/console.h"
#include "system/file_system.h"
#include "system/output_hold.h"

namespace tarnwick {

// The platform's console with its redirected output sent through the one OutputHold, so that no
// text goes into the save: on the console itself, text and line ends are shown by the platform;
// redirected, the bytes go into the hold as they are, with CR LF at each line end and the
// platform's own line end after a plain line.
class HeldConsole final : public Console {
 public:
  HeldConsole(Console& console, StandardOutput& output, OutputHold& hold)
      : console_(console),
        output_(output),
        hold_(hold),
        outputIsConsole_(console.outputIsConsole()) {}

  void write(std::string_view text) override {
    outputIsConsole_ ? console_.write(text) : hold_.write(text);
  }
  void writeLineEnd() override { outputIsConsole_ ? console_.writeLineEnd() : hold_.write("\r\n"); }
  void writePlainLine(std::string_view line) override {
    if (outputIsConsole_) {
      console_.writePlainLine(line);
      return;
    }
    hold_.write(line);
    hold_.write(output_.plainLineEnd());
  }
  bool inputIsConsole() override { return console_.inputIsConsole(); }
  bool outputIsConsole() override { return outputIsConsole_; }
  int width() override { return console_.width(); }
  void placeCursorAtColumn(int column) override { console_.placeCursorAtColumn(column); }
  void waitForKey() override { console_.waitForKey(); }
  bool closesWithTheRun() override { return console_.closesWithTheRun(); }

 private:
  Console& console_;
  StandardOutput& output_;
  OutputHold& hold_;
  bool outputIsConsole_;
};

// The platform's file system with every lookup and every open shown to the hold: what they found
// decides where standard output's text may go. An open that fails is followed by a lookup while
// the hold still waits, as the name may still lead to standard output's file; where the platform
// tells nothing of it, the open's failure does ("File not found": no file goes by the name).
class WatchedFiles final : public FileSystem {
 public:
  WatchedFiles(FileSystem& files, OutputHold& hold) : files_(files), hold_(hold) {}

  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override {
    FileResult<Opened> opened = files_.openExisting(name, access, lock);
    if (!hold_.watching()) {
      return opened;
    }
    if (opened) {
      hold_.reached(opened->file);
      return opened;
    }
    LookedUp there = files_.lookUp(name);
    if (there.kind == LookedUp::Kind::Untold) {
      there.kind = opened.error() == ErrorNumber::FileNotFound ? LookedUp::Kind::None
                                                               : LookedUp::Kind::Failed;
    }
    hold_.found(there);
    return opened;
  }
  LookedUp lookUp(std::string_view name) override {
    if (!hold_.watching()) {
      return {};
    }
    const LookedUp there = files_.lookUp(name);
    hold_.found(there);
    return there;
  }
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override {
    return files_.readAt(handle, offset, into);
  }
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override {
    return files_.writeAt(handle, offset, bytes);
  }
  bool namesAnEntry(std::string_view path) override { return files_.namesAnEntry(path); }
  FileResult<FileState> stateOf(FileHandle handle) override { return files_.stateOf(handle); }
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override {
    return files_.truncate(handle, length);
  }
  FileResult<void> close(FileHandle handle) override { return files_.close(handle); }

 private:
  FileSystem& files_;
  OutputHold& hold_;
};

}  // namespace tarnwick
