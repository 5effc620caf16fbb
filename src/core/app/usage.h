#pragma once

#include <span>
#include <string_view>

#include "system/console.h"
#include "system/paths.h"

namespace tarnwick {

// The platforms that the options differ between: where a word that starts with a slash is an
// option (Windows and DOS), and which spellings each has.
enum class Platform { Linux, Windows, Dos, Web };

// What started the run: its arguments without the program's name, as C strings in the platform's
// own array (argv; UTF-8 where the platform converts them), its platform, the usage's last line,
// which points to what ships beside the program there (nothing: no such line), and what tells
// what a path names (none: the page, which is given no arguments).
struct Invocation {
  std::span<const char* const> arguments;
  Platform platform = Platform::Linux;
  std::string_view moreHelp;
  Paths* paths = nullptr;
};

// What an option spelling means.
enum class Meaning { Help, Version, DryRun, EndOfOptions };

// What the command line asks for. Before "--", a help or version spelling anywhere answers with
// the first of them. Else every word is an option the tool knows, "--", or the one path of the
// save or its folder; a path that names nothing or cannot be examined, a second path and an
// option the tool does not know are refused, so that no word meant for another save can lead
// to a write in this one.
struct Request {
  enum class Kind { Run, Usage, Version, UnknownOption, NoSuchPath, Unexaminable, SecondPath };
  Kind kind = Kind::Run;
  std::string_view argument;  // the refused one
  bool dryRun = false;
  std::string_view path;  // the save's or its folder's, where one was given
  PathIs pathIs{};        // what the path names; for Unexaminable, why it cannot be told
};
Request requestOf(const Invocation& invocation);

// The save as a path given names it: the folder it is looked up in (empty: the current one),
// its name there, and how that name is found.
struct SavePlace {
  std::string_view folder;
  std::string_view name;
  bool exact = false;  // the name as given, not the save's name in any letter case
};
// Where a run given `path` (which names a file or a folder) finds its save.
SavePlace placeOf(Platform platform, std::string_view path, PathIs::Kind kind);

// Every line fits 79 columns, and with the longest last line a platform gives (at most 79
// characters) the whole text stays within what the held output keeps.
void writeUsage(Console& console, Platform platform, std::string_view moreHelp);
// The version, then the copyright line and the licence in one line, as the GNU coding standards
// ask of --version.
void writeVersion(Console& console);
// Two lines: what is refused, naming the argument (cut to fit 79 columns), and what to do.
void writeRefusal(Console& console, const Request& request);

}  // namespace tarnwick
