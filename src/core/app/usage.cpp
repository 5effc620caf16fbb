#include "app/usage.h"

#include <array>

#include "display/line_buffer.h"
#include "tarnwick_version.h"

namespace tarnwick {

Request requestOf(std::string_view firstArgument) {
  if (firstArgument == "--help" || firstArgument == "-h" || firstArgument == "/?") {
    return Request::Usage;
  }
  if (firstArgument == "--version") {
    return Request::Version;
  }
  return Request::Patch;
}

void writeUsage(Console& console, std::string_view moreHelp) {
  constexpr std::array<std::string_view, 10> kLines{
      "Usage: tarnwick",
      "       tarnwick --help | -h | /?",
      "       tarnwick --version",
      "",
      "Run in the folder that holds the saved game \"civil0.sve\", tarnwick shows the",
      "save's year and the player's people and leader names. When the year is 3980 BCE",
      "and the player's first unit is a settler, it changes the save in place so that",
      "the second unit becomes a copy of the settler. Other arguments are ignored.",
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

}  // namespace tarnwick
