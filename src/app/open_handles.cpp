#include "app/open_handles.h"

#include "run/run_error.h"

namespace tarnwick {

namespace {

template <class View>
void closeQuietly(std::optional<View>& view) {
  if (!view) {
    return;
  }
  try {
    view->close();
  } catch (const RunError&) {
    // Read-only use: nothing to lose.
  }
  view.reset();
}

}  // namespace

void OpenHandles::closeAll() {
  closeQuietly(wordView);
  closeQuietly(unitReader);
}

}  // namespace tarnwick
