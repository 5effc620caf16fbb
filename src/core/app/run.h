#pragma once

#include <string_view>

#include "system/console.h"
#include "system/file_system.h"
#include "system/interruptions.h"
#include "system/output_hold.h"

namespace tarnwick {

enum class ExitStatus : int { Success = 0, Failure = 255 };

// One whole run in the current directory, from the opening line to its ending, or the usage or
// version text when the first argument asks for it. `moreHelp` is the usage's last line, which
// points to what ships beside the program on its platform; nothing, no such line. Returns the exit
// status for the process; it never ends the process itself.
ExitStatus runTarnwick(FileSystem& files, Console& console, Interruptions& interruptions,
                       std::string_view firstArgument = {}, std::string_view moreHelp = {});

// The same with the console's text held out of the save (OutputHold): standard output is described
// once at the start, every lookup and open is shown to the hold, and redirected text goes through
// it as raw bytes, until the run ends and the hold is finished. `console` shows text only when its
// output is the console itself.
ExitStatus runTarnwick(FileSystem& files, Console& console, StandardOutput& output,
                       Interruptions& interruptions, std::string_view firstArgument = {},
                       std::string_view moreHelp = {});

}  // namespace tarnwick
