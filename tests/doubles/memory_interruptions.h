#pragma once

#include "system/interruptions.h"
#include "tests/doubles/memory_file_system.h"

namespace tarnwick {

// Interruptions held and released, recorded among the file actions of `log`, so that a test sees
// where the hold stands between them.
class MemoryInterruptions final : public Interruptions {
 public:
  explicit MemoryInterruptions(MemoryFileSystem& log) : log_(log) {}
  void hold() override {
    log_.record(FileAction::Hold);
    held_ = true;
  }
  void release() override {
    log_.record(FileAction::Release);
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  MemoryFileSystem& log_;
  bool held_ = false;
};

}  // namespace tarnwick
