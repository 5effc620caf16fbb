#include "tests/doubles/memory_file_system.h"

#include <algorithm>

namespace tarnwick {

void MemoryFileSystem::put(const std::string& name, std::vector<std::uint8_t> bytes) {
  files_[name] = std::make_shared<File>(File{std::move(bytes), nextIndex_++});
}

void MemoryFileSystem::overwrite(const std::string& name, std::vector<std::uint8_t> bytes) {
  File& file = *files_.at(name);
  file.bytes = std::move(bytes);
  ++file.stamp;
  ++file.statusStamp;
}

void MemoryFileSystem::changeStatus(const std::string& name) {
  ++files_.at(name)->statusStamp;
}

void MemoryFileSystem::overwriteWithinTick(const std::string& name,
                                           std::vector<std::uint8_t> bytes) {
  files_.at(name)->bytes = std::move(bytes);
}

void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  files_[to] = files_.at(from);
  files_.erase(from);
}

void MemoryFileSystem::link(const std::string& existing, const std::string& name) {
  files_[name] = files_.at(existing);
}

FileIdentity MemoryFileSystem::identityOf(const std::string& name) const {
  return {1, files_.at(name)->index};
}

std::string MemoryFileSystem::inFolder(std::string_view name) const {
  if (folder_.empty()) {
    return std::string(name);
  }
  return folder_ + (folder_.back() == '/' ? "" : "/") + std::string(name);
}

void MemoryFileSystem::useFolder(std::string_view folder, NameMatch match) {
  folderUses.push_back({std::string(folder), match});
  folder_ = std::string(folder);
}

PathIs MemoryFileSystem::examine(std::string_view path) {
  examined.emplace_back(path);
  if (const auto untold = untold_.find(path); untold != untold_.end()) {
    return {PathIs::Kind::Untold, untold->second};
  }
  if (files_.contains(path)) {
    return {PathIs::Kind::File, {}};
  }
  if (entries_.contains(path)) {
    return {PathIs::Kind::Folder, {}};
  }
  return {PathIs::Kind::Nothing, {}};
}

LookedUp MemoryFileSystem::lookUp(std::string_view name) {
  ++lookUps;
  if (lookUpFailure) {
    return {LookedUp::Kind::Failed, {}};
  }
  const auto found = files_.find(inFolder(name));
  if (found == files_.end()) {
    return {LookedUp::Kind::None, {}};
  }
  const File& file = *found->second;
  return {
      LookedUp::Kind::File,
      {{1, file.index}, static_cast<std::int64_t>(file.bytes.size()), FinalName(file.finalName)}};
}

void MemoryFileSystem::remove(const std::string& name) {
  files_.erase(name);
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::contents(const std::string& name) const {
  const auto found = files_.find(name);
  if (found == files_.end()) {
    return std::nullopt;
  }
  return found->second->bytes;
}

void MemoryFileSystem::inject(FileFault fault) {
  faults_.push_back({fault, {}});
}

void MemoryFileSystem::changeBefore(FileFault where, std::function<void()> change) {
  faults_.push_back({where, std::move(change)});
}

int MemoryFileSystem::openHandleCount() const {
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

std::optional<FileFault> MemoryFileSystem::act(FileEvent event, std::optional<HandleRole> role) {
  events_.push_back(event);
  std::optional<FileFault> met;
  std::vector<std::function<void()>> changes;
  // Each fault counts every action that fits it, even one that an earlier fault meets.
  for (Injected& injected : faults_) {
    const FileFault& fault = injected.fault;
    if (fault.action != event.action || (fault.on && fault.on != role) ||
        (fault.at && *fault.at != event.offset) || ++injected.fitting != fault.occurrence) {
      continue;
    }
    if (injected.change) {
      changes.push_back(injected.change);
    } else if (!met) {
      met = fault;
    }
  }
  for (const std::function<void()>& change : changes) {
    change();
  }
  return met;
}

HandleRole MemoryFileSystem::roleOfOpen(Access access, RunLock lock) const {
  if (lock == RunLock::Take) {
    return HandleRole::WordView;
  }
  if (access == Access::ReadWrite) {
    return HandleRole::UnitWriter;
  }
  const bool lockHeld = std::any_of(handles_.begin(), handles_.end(),
                                    [](const Handle& h) { return h.open && h.locked; });
  return lockHeld ? HandleRole::UnitReader : HandleRole::ExistenceTest;
}

MemoryFileSystem::Handle* MemoryFileSystem::find(FileHandle handle) {
  const auto index = static_cast<std::size_t>(handle.value - 1);
  return handle.value >= 1 && index < handles_.size() && handles_[index].open ? &handles_[index]
                                                                              : nullptr;
}

FileResult<Opened> MemoryFileSystem::openExisting(std::string_view name, Access access,
                                                  RunLock lock) {
  const int id = static_cast<int>(handles_.size()) + 1;
  const HandleRole role = roleOfOpen(access, lock);
  if (const auto fault = act({FileAction::Open, id, access, 0, 0}, role); fault && fault->error) {
    return failWith(*fault->error);
  }
  const auto found = files_.find(inFolder(name));
  if (found == files_.end()) {
    return failWith(ErrorNumber::FileNotFound);
  }
  handles_.push_back({.file = found->second, .access = access, .role = role});
  if (lock == RunLock::Take) {
    // The lock is part of the open: a refused one leaves no handle open.
    if (const auto fault = act({FileAction::Lock, id, access, 0, 0}, role); fault && fault->error) {
      handles_.back().open = false;
      return failWith(*fault->error);
    }
    handles_.back().locked = true;
  }
  const File& file = *found->second;
  return Opened{FileHandle{id},
                FoundFile{{1, file.index}, static_cast<std::int64_t>(file.bytes.size())},
                std::nullopt};
}

MemoryFileSystem::Acting MemoryFileSystem::actOn(FileAction action, FileHandle handle,
                                                 std::int64_t offset, std::size_t count,
                                                 bool changes) {
  Handle* open = find(handle);
  Acting acting{.open = open,
                .fault = act({action, static_cast<int>(handle.value),
                              open ? open->access : Access::ReadOnly, offset, count},
                             open ? std::optional(open->role) : std::nullopt),
                .refusal = std::nullopt};
  if (open == nullptr || (changes && open->access == Access::ReadOnly)) {
    acting.refusal = ErrorNumber::PathFileAccessError;
  } else if (acting.fault && acting.fault->error) {
    acting.refusal = *acting.fault->error;
  }
  return acting;
}

FileResult<std::size_t> MemoryFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                                 std::span<std::uint8_t> into) {
  const Acting acting = actOn(FileAction::Read, handle, offset, into.size(), false);
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  const std::vector<std::uint8_t>& bytes = acting.open->file->bytes;
  if (offset >= static_cast<std::int64_t>(bytes.size())) {
    return std::size_t{0};
  }
  const auto count = std::min(into.size(), bytes.size() - static_cast<std::size_t>(offset));
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
  return count;
}

FileResult<std::size_t> MemoryFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                                  std::span<const std::uint8_t> bytes) {
  const Acting acting = actOn(FileAction::Write, handle, offset, bytes.size(), true);
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  const std::size_t taken =
      acting.fault ? std::min(acting.fault->taken, bytes.size()) : bytes.size();
  File& file = *acting.open->file;
  const auto end = static_cast<std::size_t>(offset) + taken;
  if (taken > 0 && file.bytes.size() < end) {
    file.bytes.resize(end, 0);
  }
  std::copy_n(bytes.begin(), taken, file.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  ++file.stamp;
  ++file.statusStamp;
  if (taken > 0) {
    const std::span<const std::uint8_t> took = bytes.first(taken);
    changes_.push_back({FileAction::Write, offset, {took.begin(), took.end()}});
  }
  return taken;
}

FileResult<FileState> MemoryFileSystem::stateOf(FileHandle handle) {
  const Acting acting = actOn(FileAction::State, handle, 0, 0, false);
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  const File& file = *acting.open->file;
  return FileState{
      {1, file.index}, static_cast<std::int64_t>(file.bytes.size()), file.stamp, file.statusStamp};
}

FileResult<void> MemoryFileSystem::truncate(FileHandle handle, std::int64_t length) {
  const Acting acting = actOn(FileAction::Truncate, handle, length, 0, true);
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  acting.open->file->bytes.resize(static_cast<std::size_t>(length), 0);
  ++acting.open->file->stamp;
  ++acting.open->file->statusStamp;
  changes_.push_back({FileAction::Truncate, length, {}});
  return {};
}

void MemoryFileSystem::setFinalName(const std::string& name, const std::string& finalName) {
  files_.at(name)->finalName = finalName;
}

FinalName MemoryFileSystem::finalNameOf(FileHandle handle, const FileIdentity& /*reached*/) {
  const Handle* open = find(handle);
  return open != nullptr ? FinalName(open->file->finalName) : FinalName{};
}

// As Windows asks it, through a handle open for writing.
FileResult<void> MemoryFileSystem::flush(FileHandle handle) {
  const Acting acting = actOn(FileAction::Flush, handle, 0, 0, true);
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  return {};
}

FileResult<void> MemoryFileSystem::close(FileHandle handle) {
  const Acting acting = actOn(FileAction::Close, handle, 0, 0, false);
  if (acting.open != nullptr) {
    acting.open->open = false;  // released whatever the close reports
  }
  if (acting.refusal) {
    return failWith(*acting.refusal);
  }
  return {};
}

void MemoryFileSystem::record(FileAction action) {
  static_cast<void>(act({action, 0, Access::ReadOnly, 0, 0}, std::nullopt));
}

}  // namespace tarnwick
