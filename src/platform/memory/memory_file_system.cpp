#include "platform/memory/memory_file_system.h"

#include <algorithm>

namespace tarnwick {

struct MemoryFileSystem::State {
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  std::vector<FileFault> faults;
  std::map<FileAction, int> counts;
  std::vector<FileEvent> events;
  int handlesOpened = 0;
  int openHandles = 0;

  // Records the action and returns the fault that it meets, if any.
  std::optional<FileFault> act(FileEvent event) {
    events.push_back(event);
    const int occurrence = ++counts[event.action];
    for (const FileFault& fault : faults) {
      if (fault.action == event.action && fault.occurrence == occurrence) {
        return fault;
      }
    }
    return std::nullopt;
  }
};

namespace {

void throwIfFailing(const std::optional<FileFault>& fault) {
  if (fault && fault->error) {
    throw FileError(*fault->error, fault->listed);
  }
}

class MemoryFileHandle final : public FileHandle {
 public:
  MemoryFileHandle(std::shared_ptr<MemoryFileSystem::State> state, std::string name, int id,
                   Access access)
      : state_(std::move(state)), name_(std::move(name)), id_(id), access_(access) {}
  ~MemoryFileHandle() override {
    if (open_) {
      --state_->openHandles;
    }
  }

  std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> into) override {
    throwIfFailing(state_->act({FileAction::Read, id_, access_, offset, into.size()}));
    const std::vector<std::uint8_t>& bytes = file();
    if (offset >= static_cast<std::int64_t>(bytes.size())) {
      return 0;
    }
    const auto count = std::min(into.size(), bytes.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes.begin() + offset, count, into.begin());
    return count;
  }

  std::size_t writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    const auto fault = state_->act({FileAction::Write, id_, access_, offset, bytes.size()});
    throwIfFailing(fault);
    if (access_ == Access::ReadOnly) {
      throw FileError(ErrorNumber::PathFileAccessError, true);
    }
    const std::size_t taken = fault ? std::min(fault->taken, bytes.size()) : bytes.size();
    std::vector<std::uint8_t>& target = file();
    const auto end = static_cast<std::size_t>(offset) + taken;
    if (taken > 0 && target.size() < end) {
      target.resize(end, 0);
    }
    std::copy_n(bytes.begin(), taken, target.begin() + offset);
    return taken;
  }

  std::int64_t size() override {
    throwIfFailing(state_->act({FileAction::Size, id_, access_, 0, 0}));
    return static_cast<std::int64_t>(file().size());
  }

  void truncate(std::int64_t length) override {
    throwIfFailing(state_->act({FileAction::Truncate, id_, access_, length, 0}));
    file().resize(static_cast<std::size_t>(length), 0);
  }

  void close() override {
    if (!open_) {
      return;
    }
    open_ = false;
    --state_->openHandles;
    throwIfFailing(state_->act({FileAction::Close, id_, access_, 0, 0}));
  }

 private:
  // A file removed while open keeps its bytes for this handle, as an unlinked file does.
  std::vector<std::uint8_t>& file() {
    const auto found = state_->files.find(name_);
    return found != state_->files.end() ? found->second : orphan_;
  }

  std::shared_ptr<MemoryFileSystem::State> state_;
  std::string name_;
  int id_;
  Access access_;
  bool open_ = true;
  std::vector<std::uint8_t> orphan_;
};

}  // namespace

MemoryFileSystem::MemoryFileSystem() : state_(std::make_shared<State>()) {}
MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::put(const std::string& name, std::vector<std::uint8_t> bytes) {
  state_->files[name] = std::move(bytes);
}

std::optional<std::vector<std::uint8_t>> MemoryFileSystem::contents(const std::string& name) const {
  const auto found = state_->files.find(name);
  if (found == state_->files.end()) {
    return std::nullopt;
  }
  return found->second;
}

void MemoryFileSystem::inject(FileFault fault) {
  state_->faults.push_back(fault);
}

const std::vector<FileEvent>& MemoryFileSystem::events() const {
  return state_->events;
}

int MemoryFileSystem::openHandleCount() const {
  return state_->openHandles;
}

std::unique_ptr<FileHandle> MemoryFileSystem::openExisting(std::string_view name, Access access) {
  const int id = state_->handlesOpened + 1;
  throwIfFailing(state_->act({FileAction::Open, id, access, 0, 0}));
  if (state_->files.find(name) == state_->files.end()) {
    throw FileError(ErrorNumber::FileNotFound, true);
  }
  ++state_->handlesOpened;
  ++state_->openHandles;
  return std::make_unique<MemoryFileHandle>(state_, std::string(name), id, access);
}

}  // namespace tarnwick
