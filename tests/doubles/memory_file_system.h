#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/file_system.h"
#include "system/paths.h"

namespace tarnwick {

enum class FileAction { Open, Read, Write, State, Truncate, Flush, Lock, Close, Hold, Release };

struct FileEvent {
  FileAction action;
  int handle;  // handles are numbered from 1 in the order of their opens; 0 for Hold and Release
  Access access;
  std::int64_t offset;
  std::size_t count;

  bool operator==(const FileEvent&) const = default;
};

// What a write or a truncation that was carried out handed to a file: the bytes that the write
// took at its offset, or the length that the truncation set (as `offset`). Until a flush of the
// file returns, a power loss may keep any of these and lose the others.
struct FileChange {
  FileAction action;
  std::int64_t offset;
  std::vector<std::uint8_t> bytes;
};

// A handle's part in a run, as the double tells it from the open: the existence test opens for
// reading while no handle holds the run's lock, the WordView's open takes the lock, and while it
// is held the unit reader opens for reading and each unit writer for writing.
enum class HandleRole { ExistenceTest, WordView, UnitReader, UnitWriter };

// Meets one action by what it does rather than by how many came before it: the `occurrence`-th
// (counted from 1 over the file system's life) of the actions of its kind that are on a handle of
// role `on` and at the file's byte offset `at`, where these are given. The action met fails with
// `error`, or, for a write, takes only `taken` bytes.
struct FileFault {
  FileAction action{};
  std::optional<HandleRole> on{};
  std::optional<std::int64_t> at{};
  int occurrence = 1;
  std::optional<ErrorNumber> error{};
  std::size_t taken = 0;
};

// Files in memory, exact names only, with every action recorded and any action failing on demand.
// Each file has an identity of its own, so a file put in place of another is told apart from it,
// and each write or truncation changes its modification stamp and its status-change stamp.
//
// It answers what a path names too, as a platform's Paths does: a file by its exact name, a folder
// given to addEntry, or a trouble given to addUntold.
class MemoryFileSystem final : public FileSystem, public Paths {
 public:
  void put(const std::string& name, std::vector<std::uint8_t> bytes);
  void remove(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  // A second name for the same file, as a hard link makes one.
  void link(const std::string& existing, const std::string& name);
  // The identity that the file by this name shows, as stateOf tells it.
  FileIdentity identityOf(const std::string& name) const;
  // New bytes in the same file, as another program's rewrite in place makes them.
  void overwrite(const std::string& name, std::vector<std::uint8_t> bytes);
  // The same, within one tick of a coarse clock: the file's stamp does not show it.
  void overwriteWithinTick(const std::string& name, std::vector<std::uint8_t> bytes);
  // A change of the file's status alone, as a chmod makes it: only its status-change stamp moves.
  void changeStatus(const std::string& name);
  // The final name that the file by this name shows, as a platform reports it for a handle on it
  // or a lookup that reaches it (a symbolic link's target's); none unless given.
  void setFinalName(const std::string& name, const std::string& finalName);
  // The file's bytes, or none when it does not exist.
  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const;
  // Every fault given meets its own action; several may be given.
  void inject(FileFault fault);
  // Runs `change` just before the action that `where` meets is carried out, as another program's
  // change to the files in the middle of a run; the action itself goes on as it would.
  void changeBefore(FileFault where, std::function<void()> change);
  const std::vector<FileEvent>& events() const { return events_; }
  const std::vector<FileChange>& changes() const { return changes_; }
  int openHandleCount() const;
  // Puts an action of the run that is not a file action (Hold, Release) in the same record.
  void record(FileAction action);

  // Every lookup fails with this, where one is given: the name cannot be told.
  std::optional<ErrorNumber> lookUpFailure;
  int lookUps = 0;

  FileResult<Opened> openExisting(std::string_view name, Access access, RunLock lock) override;
  // What goes by the name, or none; not recorded among the events, as it is no file action.
  LookedUp lookUp(std::string_view name) override;
  // Every later name is `folder` + "/" + the name (nothing added for an empty folder).
  void useFolder(std::string_view folder, NameMatch match) override;
  struct FolderUse {
    std::string folder;
    NameMatch match;
    bool operator==(const FolderUse&) const = default;
  };
  std::vector<FolderUse> folderUses;
  // A file by its exact name, a folder given to addEntry, a path given to addUntold.
  PathIs examine(std::string_view path) override;
  std::vector<std::string> examined;
  void addEntry(const std::string& path) { entries_.insert(path); }
  void addUntold(const std::string& path, PathTrouble why) { untold_[path] = why; }
  FileResult<std::size_t> readAt(FileHandle handle, std::int64_t offset,
                                 std::span<std::uint8_t> into) override;
  FileResult<std::size_t> writeAt(FileHandle handle, std::int64_t offset,
                                  std::span<const std::uint8_t> bytes) override;
  FileResult<FileState> stateOf(FileHandle handle) override;
  FileResult<void> truncate(FileHandle handle, std::int64_t length) override;
  FileResult<void> flush(FileHandle handle) override;
  FinalName finalNameOf(FileHandle handle, const FileIdentity& reached) override;
  FileResult<void> close(FileHandle handle) override;

 private:
  struct File {
    std::vector<std::uint8_t> bytes;
    std::uint64_t index;
    std::int64_t stamp = 0;
    std::int64_t statusStamp = 0;  // moves with `stamp`, and alone on a change of status
    std::string finalName{};
  };
  struct Handle {
    std::shared_ptr<File> file;  // a file removed while open keeps its bytes for this handle
    Access access;
    HandleRole role;
    bool locked = false;
    bool open = true;
  };
  struct Injected {
    FileFault fault;
    std::function<void()> change;  // for a change, instead of the fault
    int fitting = 0;               // the actions so far that fit it but for their occurrence
  };

  // One action on a handle: recorded, then refused when the handle is not open (or, for an action
  // that changes the file, open only for reading), else failed when a fault meets it.
  struct Acting {
    Handle* open = nullptr;
    std::optional<FileFault> fault;
    std::optional<ErrorNumber> refusal;
  };

  std::optional<FileFault> act(FileEvent event, std::optional<HandleRole> role);
  HandleRole roleOfOpen(Access access, RunLock lock) const;
  Handle* find(FileHandle handle);
  Acting actOn(FileAction action, FileHandle handle, std::int64_t offset, std::size_t count,
               bool changes);

  std::map<std::string, std::shared_ptr<File>, std::less<>> files_;
  std::string inFolder(std::string_view name) const;

  std::set<std::string, std::less<>> entries_;
  std::map<std::string, PathTrouble, std::less<>> untold_;
  std::string folder_;
  std::vector<Handle> handles_;
  std::vector<Injected> faults_;
  std::vector<FileEvent> events_;
  std::vector<FileChange> changes_;
  std::uint64_t nextIndex_ = 1;
};

}  // namespace tarnwick
