#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/output_hold.h"
#include "save/save_file_name.h"
#include "system/file_system.h"

namespace tarnwick {

// The platform's file system with every lookup and every open shown to the hold: what they found
// decides where standard output's text may go. An open that fails is followed by a lookup while
// the hold still waits, as the name may still lead to standard output's file; where the platform
// tells nothing of it, the open's failure does ("File not found": no file goes by the name).
class WatchedFiles final : public FileSystem {
 public:
  WatchedFiles(FileSystem& files, OutputHold& hold) : files_(files), hold_(hold) {}

  // The end of the run: a run that showed the hold no lookup or open (the usage, the version, a
  // refusal) may still write onto the save, so the save's name is looked up once for it, after
  // everything it had to say; then the hold decides.
  void finish() {
    if (hold_.awaitsALook()) {
      lookUp(kSaveName.text());
    }
    hold_.finish();
  }

  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override {
    FileResult<Opened> opened = files_.openExisting(name, access, lock);
    if (!hold_.watching()) {
      return opened;
    }
    if (opened) {
      if (opened->file && hold_.comparesNames()) {
        opened->file->finalName = files_.finalNameOf(opened->handle, opened->file->identity);
      }
      auto throughHandle = [this, handle = opened->handle]() -> std::optional<std::int64_t> {
        const FileResult<FileState> state = files_.stateOf(handle);
        return state ? std::optional<std::int64_t>(state->size) : std::nullopt;
      };
      hold_.reached(opened->file, SaveLength(throughHandle));
      return opened;
    }
    LookedUp there = files_.lookUp(name);
    // The open itself read the folder where it had to: its failure tells what the lookup could not.
    if (there.kind == LookedUp::Kind::Untold || there.kind == LookedUp::Kind::Unread) {
      there.kind = opened.error() == ErrorNumber::FileNotFound ? LookedUp::Kind::None
                                                               : LookedUp::Kind::Failed;
    }
    ByName byName{files_, name};
    hold_.found(there, SaveLength(byName));
    return opened;
  }
  LookedUp lookUp(std::string_view name) override {
    if (!hold_.watching()) {
      return {};
    }
    const LookedUp there = files_.lookUp(name);
    ByName byName{files_, name};
    hold_.found(there, SaveLength(byName));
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
  void useFolder(std::string_view folder, NameMatch match) override {
    files_.useFolder(folder, match);
  }
  FileResult<FileState> stateOf(FileHandle handle) override { return files_.stateOf(handle); }
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override {
    return files_.truncate(handle, length);
  }
  FileResult<void> flush(FileHandle handle) override { return files_.flush(handle); }
  FinalName finalNameOf(FileHandle handle, const FileIdentity& reached) override {
    return files_.finalNameOf(handle, reached);
  }
  FileResult<void> close(FileHandle handle) override { return files_.close(handle); }

 private:
  // The save's length again by a second lookup of its name.
  struct ByName {
    FileSystem& files;
    std::string_view name;
    std::optional<std::int64_t> operator()() const {
      const LookedUp there = files.lookUp(name);
      return there.kind == LookedUp::Kind::File ? there.file.size : std::nullopt;
    }
  };

  FileSystem& files_;
  OutputHold& hold_;
};

}  // namespace tarnwick
