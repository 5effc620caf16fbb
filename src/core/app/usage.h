#pragma once

#include <string_view>

#include "system/console.h"

namespace tarnwick {

enum class Request { Patch, Usage, Version };

// Only an exact help or version argument changes what a run does; anything else is ignored, as the
// tool always works on the save in the current directory.
Request requestOf(std::string_view firstArgument);

// `moreHelp`, where given, ends it: where its platform's manual is.
void writeUsage(Console& console, std::string_view moreHelp);
// The version, then the copyright line and the licence in one line, as the GNU coding standards
// ask of --version.
void writeVersion(Console& console);

}  // namespace tarnwick
