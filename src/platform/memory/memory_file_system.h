#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "run/run_error.h"

namespace tarnwick {

enum class FileAction { Open, Read, Write, Size, Truncate, Close };

struct FileEvent {
  FileAction action;
  int handle;  // handles are numbered from 1 in the order of their opens
  Access access;
  std::int64_t offset;
  std::size_t count;

  bool operator==(const FileEvent&) const = default;
};

// Makes the n-th action of a kind (counted from 1 over the whole run) fail with an error, or, for
// a write, take only `taken` bytes.
struct FileFault {
  FileAction action{};
  int occurrence = 0;
  std::optional<ErrorNumber> error;
  bool listed = true;
  std::size_t taken = 0;
};

// Files in memory, exact names only, with every action recorded and any action failing on demand.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  void put(const std::string& name, std::vector<std::uint8_t> bytes);
  // The file's bytes, or none when it does not exist.
  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const;
  void inject(FileFault fault);
  const std::vector<FileEvent>& events() const;
  int openHandleCount() const;

  std::unique_ptr<FileHandle> openExisting(std::string_view name, Access access) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick
