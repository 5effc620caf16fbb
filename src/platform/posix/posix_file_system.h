#pragma once

#include <memory>
#include <string_view>

#include "platform/file_system.h"

namespace tarnwick::posix {

// Files in the current directory. A name is found without regard to ASCII letter case: the name in
// capitals if that entry exists, else the name as given, else the lowest (in byte order) of the
// entries that equal it ignoring case. The directory is read only in that last case.
class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileHandle> openExisting(std::string_view name, Access access) override;
};

}  // namespace tarnwick::posix
