#include "doubles/memory_file_system.h"

#include <algorithm>

namespace tarnwick {

void MemoryFileSystem::put(const std::string& name, std::vector<std::uint8_t> bytes) {
  files_[name] = std::make_shared<File>(File{std::move(bytes), nextIndex_++});
}

void MemoryFileSystem::overwrite(const std::string& name, std::vector<std::uint8_t> bytes) {
  File& file = *files_.at(name);
  file.bytes = std::move(bytes);
  ++file.stamp;
}

void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  files_[to] = files_.at(from);
  files_.erase(from);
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
  faults_.push_back(fault);
}

int MemoryFileSystem::openHandleCount() const {
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.open; }));
}

std::optional<FileFault> MemoryFileSystem::act(FileEvent event) {
  if (beforeAction) {
    beforeAction(event);
  }
  events_.push_back(event);
  const int occurrence = ++counts_[event.action];
  for (const FileFault& fault : faults_) {
    if (fault.action == event.action && fault.occurrence == occurrence) {
      return fault;
    }
  }
  return std::nullopt;
}

MemoryFileSystem::Handle* MemoryFileSystem::find(FileHandle handle) {
  const auto index = static_cast<std::size_t>(handle.value - 1);
  return handle.value >= 1 && index < handles_.size() && handles_[index].open ? &handles_[index]
                                                                              : nullptr;
}

FileResult<FileHandle> MemoryFileSystem::openExisting(std::string_view name, Access access) {
  const int id = static_cast<int>(handles_.size()) + 1;
  if (const auto fault = act({FileAction::Open, id, access, 0, 0}); fault && fault->error) {
    return failWith(*fault->error);
  }
  const auto found = files_.find(name);
  if (found == files_.end()) {
    return failWith(ErrorNumber::FileNotFound);
  }
  handles_.push_back({found->second, access});
  return FileHandle{id};
}

FileResult<std::size_t> MemoryFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                                 std::span<std::uint8_t> into) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::Read, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, offset, into.size()});
  if (open == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  const std::vector<std::uint8_t>& bytes = open->file->bytes;
  if (offset >= static_cast<std::int64_t>(bytes.size())) {
    return std::size_t{0};
  }
  const auto count = std::min(into.size(), bytes.size() - static_cast<std::size_t>(offset));
  std::copy_n(bytes.begin() + offset, count, into.begin());
  return count;
}

FileResult<std::size_t> MemoryFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                                  std::span<const std::uint8_t> bytes) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::Write, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, offset, bytes.size()});
  if (open == nullptr || open->access == Access::ReadOnly) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  const std::size_t taken = fault ? std::min(fault->taken, bytes.size()) : bytes.size();
  std::vector<std::uint8_t>& target = open->file->bytes;
  const auto end = static_cast<std::size_t>(offset) + taken;
  if (taken > 0 && target.size() < end) {
    target.resize(end, 0);
  }
  std::copy_n(bytes.begin(), taken, target.begin() + offset);
  ++open->file->stamp;
  return taken;
}

FileResult<FileState> MemoryFileSystem::stateOf(FileHandle handle) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::State, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, 0, 0});
  if (open == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  const File& file = *open->file;
  return FileState{1, file.index, static_cast<std::int64_t>(file.bytes.size()), file.stamp,
                   file.stamp};
}

FileResult<void> MemoryFileSystem::truncate(FileHandle handle, std::int64_t length) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::Truncate, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, length, 0});
  if (open == nullptr || open->access == Access::ReadOnly) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  open->file->bytes.resize(static_cast<std::size_t>(length), 0);
  ++open->file->stamp;
  return {};
}

FileResult<void> MemoryFileSystem::lockForRun(FileHandle handle) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::Lock, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, 0, 0});
  if (open == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  return {};
}

FileResult<void> MemoryFileSystem::close(FileHandle handle) {
  Handle* open = find(handle);
  const auto fault = act({FileAction::Close, static_cast<int>(handle.value),
                          open ? open->access : Access::ReadOnly, 0, 0});
  if (open == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  open->open = false;  // released whatever the close reports
  if (fault && fault->error) {
    return failWith(*fault->error);
  }
  return {};
}

void MemoryFileSystem::holdInterruptions() {
  static_cast<void>(act({FileAction::Hold, 0, Access::ReadOnly, 0, 0}));
  held_ = true;
}

void MemoryFileSystem::releaseInterruptions() {
  static_cast<void>(act({FileAction::Release, 0, Access::ReadOnly, 0, 0}));
  held_ = false;
}

}  // namespace tarnwick
