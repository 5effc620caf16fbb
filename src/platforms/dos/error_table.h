#pragma once

#include <cstdint>

#include "failure/error_number.h"

namespace tarnwick::dos {

// What a handle call returns when the critical-error handler answered "fail" (DOS 3.0 and later).
inline constexpr std::uint16_t kFailOnCriticalError = 83;
// The critical-error handler's codes (DI's low byte) are the extended errors from 19 on.
inline constexpr std::uint16_t kFirstCriticalExtendedError = 19;

// The one mapping from a DOS error code to the tool's error; a code that the table does not name
// becomes "Path/File access error".
ErrorNumber errorFromDos(std::uint16_t code);

// The DOS error that stands behind a call that failed after a critical error: the extended error
// (INT 21h 59h) names the device's own fault; where it names only the "fail" answer itself, the
// code that DOS gave the critical-error handler does, if one came (0 to 12, else -1).
std::uint16_t errorBehindCriticalError(std::uint16_t extendedError, int handlerCode);

}  // namespace tarnwick::dos
