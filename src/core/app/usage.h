#pragma once

#include <span>
#include <string_view>

#include "system/console.h"
#include "system/file_system.h"

namespace tarnwick {

// What started the run: its arguments without the program's name, as C strings in the platform's
// own array (argv), the characters that begin an option on its platform, and the usage's last
// line, which points to what ships beside the program there (nothing: no such line).
struct Invocation {
  std::span<const char* const> arguments;
  std::string_view optionStarts = "-";
  std::string_view moreHelp;
};

// What the command line asks for. A help or version spelling anywhere answers with the first of
// them. Else an argument the player plainly meant as something the tool does not do (an option,
// or a file or folder, such as the path of a save elsewhere) is refused, so that it cannot patch
// the save of the current folder by surprise; any other word is ignored, as the tool always works
// on the save in the current directory.
struct Request {
  enum class Kind { Patch, Usage, Version, UnknownOption, NamesAnEntry };
  Kind kind = Kind::Patch;
  std::string_view argument;  // the refused one
};
Request requestOf(const Invocation& invocation, FileSystem& files);

void writeUsage(Console& console, std::string_view moreHelp);
// The version, then the copyright line and the licence in one line, as the GNU coding standards
// ask of --version.
void writeVersion(Console& console);
// One line that names the refused argument and points to --help.
void writeRefusal(Console& console, const Request& request);

}  // namespace tarnwick
