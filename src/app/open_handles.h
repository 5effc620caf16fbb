#pragma once

#include <optional>

#include "save/views.h"

namespace tarnwick {

// The handles that stay open until the run ends: the driver's WordView and the reading ByteView
// that the settler duplication leaves behind.
struct OpenHandles {
  std::optional<WordView> wordView;
  std::optional<ByteView> unitReader;

  // Nothing was written through these, so a failing close loses nothing and is not reported.
  void closeAll();
};

}  // namespace tarnwick
