#include "app/open_handles.h"

namespace tarnwick {

void OpenHandles::closeAll() {
  if (wordView) {
    closeQuietly(*wordView);
    wordView.reset();
  }
  if (unitReader) {
    closeQuietly(*unitReader);
    unitReader.reset();
  }
}

}  // namespace tarnwick
