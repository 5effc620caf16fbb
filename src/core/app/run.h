#pragma once

#include "app/usage.h"
#include "system/console.h"
#include "system/file_system.h"
#include "system/interruptions.h"
#include "system/standard_output.h"

namespace tarnwick {

enum class ExitStatus : int { Success = 0, Failure = 255 };

// One whole run in the current directory, from the opening line to its ending; or the usage or
// version text, or the refusal of an argument, as the command line asks (requestOf). Returns the
// exit status for the process; it never ends the process itself.
ExitStatus runTarnwick(FileSystem& files, Console& console, Interruptions& interruptions,
                       const Invocation& invocation = {});

// The same with the console's text held out of the save (OutputHold): standard output is described
// once at the start, every lookup and open is shown to the hold, and redirected text goes through
// it as raw bytes, until the run ends and the hold is finished (WatchedFiles::finish). `console`
// is asked to show text only when standard output is the console itself.
ExitStatus runTarnwick(FileSystem& files, Console& console, StandardOutput& output,
                       Interruptions& interruptions, const Invocation& invocation = {});

}  // namespace tarnwick
