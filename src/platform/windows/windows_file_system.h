#pragma once

#include <memory>
#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::windows {

// Files in the current directory through CreateFileW, shared for reading and writing so that the
// save can be open through several handles at once. The file system ignores letter case itself.
class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileHandle> openExisting(std::string_view name, Access access) override;
};

}  // namespace tarnwick::windows
