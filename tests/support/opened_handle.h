#pragma once

#include "system/file_system.h"

namespace tarnwick::testing {

// The handle of an open, for tests that use nothing else of what the open found.
inline FileResult<FileHandle> handleOf(const FileResult<Opened>& opened) {
  if (!opened) {
    return failWith(opened.error());
  }
  return opened->handle;
}

}  // namespace tarnwick::testing
