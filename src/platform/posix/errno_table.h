#pragma once

#include "run/run_error.h"

namespace tarnwick::posix {

// The one mapping from an errno value to the tool's error; an errno that the table does not name
// becomes "Path/File access error" and is marked unlisted.
FileError errorFromErrno(int errnoValue);

}  // namespace tarnwick::posix
