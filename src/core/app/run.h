#pragma once

#include "app/usage.h"
#include "system/console.h"
#include "system/file_system.h"
#include "system/interruptions.h"

namespace tarnwick {

enum class ExitStatus : int { Success = 0, Failure = 255 };

// One whole run in the current directory, from the opening line to its ending; or the usage or
// version text, or the refusal of an argument, as the command line asks (requestOf). Returns the
// exit status for the process; it never ends the process itself.
ExitStatus runTarnwick(FileSystem& files, Console& console, Interruptions& interruptions,
                       const Invocation& invocation = {});

}  // namespace tarnwick
