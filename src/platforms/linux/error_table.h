#pragma once

#include "failure/error_number.h"
#include "system/paths.h"

namespace tarnwick::linux_os {

// The one mapping from an errno value to the tool's error; an errno that the table does not name
// becomes "Path/File access error".
ErrorNumber errorFromErrno(int errnoValue);

// Why a path given on the command line could not be examined, for an errno of its stat.
PathTrouble troubleFromErrno(int errnoValue);

}  // namespace tarnwick::linux_os
