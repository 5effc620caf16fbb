#pragma once

#include "save/seen_bytes.h"
#include "save/views.h"
#include "system/file_system.h"

namespace tarnwick {

// The save as the run opened it: every later open must reach this same file, a rewrite begins
// only while it is still as it was and holds what the run showed of it, and a failed rewrite is
// put back through this handle.
struct CheckedSave {
  OpenSave handle;  // the WordView's
  FileState openedAs;
  ShownBytes shown{};
};

}  // namespace tarnwick
