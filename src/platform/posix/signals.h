#pragma once

namespace tarnwick::posix {

// The interrupt key must not end a run (SIGINT), and neither may a closed pipe (SIGPIPE) or a
// file-size limit (SIGXFSZ): each of those shows as a failed write instead.
void ignoreInterruptAndFailedWriteSignals();

}  // namespace tarnwick::posix
