#include "app/usage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "display/line_buffer.h"
#include "save/save_file_name.h"
#include "tarnwick_version.h"

namespace tarnwick {

namespace {

constexpr unsigned bitOf(Platform platform) {
  return 1U << static_cast<unsigned>(platform);
}
constexpr unsigned kEveryPlatform =
    bitOf(Platform::Linux) | bitOf(Platform::Windows) | bitOf(Platform::Dos) | bitOf(Platform::Web);
constexpr unsigned kSlashPlatforms = bitOf(Platform::Windows) | bitOf(Platform::Dos);

// The options: every spelling, the platforms that have it and what it means. The usage is written
// from it and the request decided by it, so that the two cannot disagree.
struct OptionRow {
  std::string_view spelling;
  unsigned platforms;
  Meaning meaning;
};
constexpr auto kOptions = std::to_array<OptionRow>({
    {"--dry-run", kEveryPlatform, Meaning::DryRun},
    {"-n", kEveryPlatform, Meaning::DryRun},
    {"/N", kSlashPlatforms, Meaning::DryRun},
    {"/n", kSlashPlatforms, Meaning::DryRun},
    {"--help", kEveryPlatform, Meaning::Help},
    {"-h", kEveryPlatform, Meaning::Help},
    {"/?", kEveryPlatform, Meaning::Help},
    {"--version", kEveryPlatform, Meaning::Version},
    {"--", kEveryPlatform, Meaning::EndOfOptions},
});

// What each meaning's row of the usage says, in the order the usage lists them; a second line
// where one line is too short.
struct MeaningRow {
  Meaning meaning;
  std::string_view says;
  std::string_view more;
};
constexpr auto kMeanings = std::to_array<MeaningRow>({
    {Meaning::DryRun, "check and report as a run does, write nothing, and",
     "say what a run would do"},
    {Meaning::Help, "show this text", {}},
    {Meaning::Version, "show the version", {}},
    {Meaning::EndOfOptions, "end the options: the word after it is the path", {}},
});

// How a platform's words are read: the characters that begin an option (a word that begins so
// and is no spelling of the table is an unknown option; before "--" it is never a path), and
// those that end a folder's part of a path.
struct PlatformRow {
  Platform platform;
  std::string_view optionStarts;
  std::string_view separators;
};
constexpr auto kPlatforms = std::to_array<PlatformRow>({
    {Platform::Linux, "-", "/"},
    {Platform::Windows, "-/", "\\/:"},
    {Platform::Dos, "-/", "\\/:"},
    {Platform::Web, "-", "/"},
});

constexpr const PlatformRow& rowOf(Platform platform) {
  return kPlatforms[static_cast<std::size_t>(platform)];
}

std::optional<Meaning> meaningOf(Platform platform, std::string_view argument) {
  for (const OptionRow& row : kOptions) {
    if ((row.platforms & bitOf(platform)) != 0 && row.spelling == argument) {
      return row.meaning;
    }
  }
  return std::nullopt;
}

constexpr std::size_t kWidest = 79;  // a drop's console is 80 wide
// Room past the widest, so that a line too long shows whole in the tests rather than cut.
constexpr std::size_t kLineCapacity = 128;

// The spellings of one meaning on a platform, joined.
template <std::size_t Capacity>
void appendSpellings(LineBuffer<Capacity>& line, Platform platform, Meaning meaning,
                     std::string_view between) {
  bool first = true;
  for (const OptionRow& row : kOptions) {
    if ((row.platforms & bitOf(platform)) != 0 && row.meaning == meaning) {
      line << (first ? "" : between) << row.spelling;
      first = false;
    }
  }
}

// An argument as a refusal shows it: within `room` characters and at most 60, and every byte that
// is not printable ASCII as '?', so that what the player typed (or a script passed) cannot act on
// a terminal.
template <std::size_t Capacity>
void appendShown(LineBuffer<Capacity>& line, std::string_view argument, std::size_t room) {
  constexpr std::size_t kLongest = 60;
  constexpr std::string_view kCut = "...";
  const std::size_t fits = std::min(room, kLongest);
  const std::size_t shown =
      argument.size() <= fits ? argument.size() : (fits > kCut.size() ? fits - kCut.size() : 0);
  for (std::size_t i = 0; i < shown; ++i) {
    const char c = argument[i];
    const char printable = c >= ' ' && c <= '~' ? c : '?';
    line << std::string_view(&printable, 1);
  }
  if (shown < argument.size()) {
    line << kCut;
  }
}

// A request that answers or refuses one argument rather than running.
Request refused(Request::Kind kind, std::string_view argument) {
  Request request;
  request.kind = kind;
  request.argument = argument;
  return request;
}

std::string_view troubleText(PathTrouble why) {
  switch (why) {
    case PathTrouble::TooLong:
      return "the path is too long";
    case PathTrouble::Loop:
      return "its symbolic links go round in a loop";
    case PathTrouble::NotSearchable:
      return "a folder on the way may not be searched";
    case PathTrouble::NotReady:
      return "the drive is not ready";
    case PathTrouble::InvalidName:
      return "not a valid name here";
    case PathTrouble::NotEightThree:
      return "longer than a DOS name (8 characters, a dot, 3)";
    case PathTrouble::Other:
      break;
  }
  return "it cannot be told what it is";
}

// Blanks up to a column, so that the rows' texts begin under one another.
template <std::size_t Capacity>
void padTo(LineBuffer<Capacity>& line, std::size_t column) {
  while (line.text().size() < column) {
    line << " ";
  }
}

}  // namespace

Request requestOf(const Invocation& invocation) {
  const Platform platform = invocation.platform;
  for (const char* const word : invocation.arguments) {
    const std::string_view argument(word);
    const std::optional<Meaning> meaning = meaningOf(platform, argument);
    if (meaning == Meaning::EndOfOptions) {
      break;
    }
    if (meaning == Meaning::Help) {
      return refused(Request::Kind::Usage, argument);
    }
    if (meaning == Meaning::Version) {
      return refused(Request::Kind::Version, argument);
    }
  }
  Request request;
  bool optionsEnded = false;
  bool pathGiven = false;
  for (const char* const word : invocation.arguments) {
    const std::string_view argument(word);
    if (!optionsEnded) {
      const std::optional<Meaning> meaning = meaningOf(platform, argument);
      if (meaning == Meaning::DryRun) {
        request.dryRun = true;
        continue;
      }
      if (meaning == Meaning::EndOfOptions) {
        optionsEnded = true;
        continue;
      }
      if (!argument.empty() &&
          rowOf(platform).optionStarts.find(argument.front()) != std::string_view::npos) {
        return refused(Request::Kind::UnknownOption, argument);
      }
    }
    if (pathGiven) {
      return refused(Request::Kind::SecondPath, argument);
    }
    pathGiven = true;
    request.path = argument;
  }
  if (!pathGiven) {
    return request;
  }
  // Asked once all words are read, so that a refused word costs no look at the file system.
  request.pathIs = invocation.paths != nullptr ? invocation.paths->examine(request.path)
                                               : PathIs{PathIs::Kind::Untold, PathTrouble::Other};
  switch (request.pathIs.kind) {
    case PathIs::Kind::File:
    case PathIs::Kind::Folder:
      return request;
    case PathIs::Kind::Nothing:
      return refused(Request::Kind::NoSuchPath, request.path);
    case PathIs::Kind::Untold:
      break;
  }
  Request unexaminable = refused(Request::Kind::Unexaminable, request.path);
  unexaminable.pathIs = request.pathIs;
  return unexaminable;
}

SavePlace placeOf(Platform platform, std::string_view path, PathIs::Kind kind) {
  if (kind == PathIs::Kind::Folder) {
    return {.folder = path, .name = kSaveName.text(), .exact = false};
  }
  const std::size_t last = path.find_last_of(rowOf(platform).separators);
  if (last == std::string_view::npos) {
    return {.folder = {}, .name = path, .exact = true};
  }
  // The separator stays with the folder: "/" and "C:\" are folders, "C:" a drive's current one.
  // Cut by hand: substr checks its bounds by throwing, which the core cannot.
  return {.folder = std::string_view(path.data(), last + 1),
          .name = std::string_view(path.data() + last + 1, path.size() - last - 1),
          .exact = true};
}

void writeUsage(Console& console, Platform platform, std::string_view moreHelp) {
  {
    LineBuffer<kLineCapacity> line;
    line << "Usage: tarnwick [";
    appendSpellings(line, platform, Meaning::DryRun, " | ");
    line << "] [--] [PATH]";
    console.writePlainLine(line.text());
  }
  for (const Meaning meaning : {Meaning::Help, Meaning::Version}) {
    LineBuffer<kLineCapacity> line;
    line << "       tarnwick ";
    appendSpellings(line, platform, meaning, " | ");
    console.writePlainLine(line.text());
  }
  constexpr std::array<std::string_view, 6> kWhat{
      "",
      "Shows the year and the player's people and leader names of a saved game and,",
      "when the year is 3980 BCE and the player's first unit is a settler, changes",
      "the save in place so that unit 1 becomes a copy of the settler. The save is",
      "PATH (a file of any name), civil0.sve in the folder PATH, or civil0.sve here.",
      "",
  };
  for (const std::string_view line : kWhat) {
    console.writePlainLine(line);
  }
  constexpr std::size_t kDescribedAt = 25;  // the column, from 0, where each row's text begins
  for (const MeaningRow& row : kMeanings) {
    LineBuffer<kLineCapacity> line;
    line << "  ";
    appendSpellings(line, platform, row.meaning, ", ");
    padTo(line, kDescribedAt);
    line << row.says;
    console.writePlainLine(line.text());
    if (!row.more.empty()) {
      LineBuffer<kLineCapacity> more;
      padTo(more, kDescribedAt);
      more << row.more;
      console.writePlainLine(more.text());
    }
  }
  constexpr std::array<std::string_view, 4> kEnd{
      "",
      "Any other word, a second path or an unknown option is refused: nothing changes.",
      "Exit status: 0 after a patch, a dry run, a save left as it was or no save",
      "found; 255 after a failure or a refused argument.",
  };
  for (const std::string_view line : kEnd) {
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
  std::string_view before = "tarnwick: \"";
  std::string_view after = "\": ";
  std::string_view what;
  switch (request.kind) {
    case Request::Kind::UnknownOption:
      before = "tarnwick: unknown option \"";
      after = "\"";
      break;
    case Request::Kind::NoSuchPath:
      what = "no such file or folder";
      break;
    case Request::Kind::Unexaminable:
      what = troubleText(request.pathIs.why);
      break;
    case Request::Kind::SecondPath:
      what = "a second path; give one save at a time";
      break;
    case Request::Kind::Run:
    case Request::Kind::Usage:
    case Request::Kind::Version:
      return;
  }
  LineBuffer<kLineCapacity> line;
  line << before;
  appendShown(line, request.argument, kWidest - before.size() - after.size() - what.size());
  line << after << what;
  console.writePlainLine(line.text());
  console.writePlainLine("Nothing was changed. See tarnwick --help.");
}

}  // namespace tarnwick
