#pragma once

#include <cstdint>

#include "failure/error_number.h"
#include "system/paths.h"

namespace tarnwick::windows {

// The one mapping from a Windows error code to the tool's error; a code that the table does not
// name becomes "Path/File access error".
ErrorNumber errorFromWindows(std::uint32_t code);

// Why a path given on the command line could not be examined, for the error of its lookup.
PathTrouble troubleFromWindows(std::uint32_t code);

}  // namespace tarnwick::windows
