#include "app/usage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "display/line_buffer.h"
#include "tarnwick_version.h"

namespace tarnwick {

namespace {

bool isOneOf(std::string_view argument, std::initializer_list<std::string_view> spellings) {
  // Not the ranges form: the page's libc++ has no std::ranges::any_of.
  return std::any_of(spellings.begin(), spellings.end(),
                     [&](std::string_view spelling) { return argument == spelling; });
}

// An argument as a refusal shows it: at most 60 characters, and every byte that is not printable
// ASCII as '?', so that what the player typed (or a script passed) cannot act on a terminal.
template <std::size_t Capacity>
void appendShown(LineBuffer<Capacity>& line, std::string_view argument) {
  constexpr std::size_t kLongest = 60;
  for (std::size_t i = 0; i < argument.size() && i < kLongest; ++i) {
    const char c = argument[i];
    const char shown = c >= ' ' && c <= '~' ? c : '?';
    line << std::string_view(&shown, 1);
  }
  if (argument.size() > kLongest) {
    line << "...";
  }
}

}  // namespace

Request requestOf(const Invocation& invocation, FileSystem& files) {
  for (const std::string_view argument : invocation.arguments) {
    if (isOneOf(argument, {"--help", "-h", "/?"})) {
      return {Request::Kind::Usage, argument};
    }
    if (argument == "--version") {
      return {Request::Kind::Version, argument};
    }
  }
  for (const std::string_view argument : invocation.arguments) {
    if (!argument.empty() &&
        invocation.optionStarts.find(argument.front()) != std::string_view::npos) {
      return {Request::Kind::UnknownOption, argument};
    }
    if (!argument.empty() && files.namesAnEntry(argument)) {
      return {Request::Kind::NamesAnEntry, argument};
    }
  }
  return {};
}

void writeUsage(Console& console, std::string_view moreHelp) {
  constexpr std::array<std::string_view, 12> kLines{
      "Usage: tarnwick",
      "       tarnwick --help | -h | /?",
      "       tarnwick --version",
      "",
      "Run in the folder that holds the saved game \"civil0.sve\", tarnwick shows the",
      "save's year and the player's people and leader names. When the year is 3980 BCE",
      "and the player's first unit is a settler, it changes the save in place so that",
      "the second unit becomes a copy of the settler. An option it does not know, or",
      "a file or folder given to it, changes nothing and ends with status 255; other",
      "words are ignored.",
      "",
      "Exit status: 0 after a patch, a refusal or no save found; 255 after a failure.",
  };
  for (const std::string_view line : kLines) {
    console.writePlainLine(line);
  }
  if (!moreHelp.empty()) {
    console.writePlainLine(moreHelp);
  }
}

void writeVersion(Console& console) {
  LineBuffer<40> line;
  line << "tarnwick " << kTarnwickVersion;
  console.writePlainLine(line.text());
  console.writePlainLine(kTarnwickCopyright);
  console.writePlainLine(kTarnwickLicence);
}

void writeRefusal(Console& console, const Request& request) {
  LineBuffer<200> line;
  line << "tarnwick: ";
  if (request.kind == Request::Kind::UnknownOption) {
    line << "unknown option \"";
    appendShown(line, request.argument);
    line << "\"";
  } else {
    line << "\"";
    appendShown(line, request.argument);
    line << "\" is a file or folder, but tarnwick works on the save of the current folder";
  }
  line << "; nothing was changed. See tarnwick --help.";
  console.writePlainLine(line.text());
}

}  // namespace tarnwick
