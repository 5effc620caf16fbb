#include "app/run.h"

#include <cstdint>
#include <optional>

#include "app/duplicate_settler.h"
#include "app/held_console.h"
#include "app/output_hold.h"
#include "app/usage.h"
#include "app/watched_files.h"
#include "display/decimal.h"
#include "display/line_buffer.h"
#include "display/screen.h"
#include "display/summary.h"
#include "failure/step.h"
#include "save/save_file_name.h"
#include "save/views.h"

namespace tarnwick {

namespace {

constexpr std::int16_t REQUIRED_YEAR = -3980;
constexpr std::string_view kModuleName = "TARNWICK";
constexpr std::string_view kNotRestored =
    "The save was not put back: run tarnwick again to finish the patch.";
constexpr std::string_view kMayBeLost =
    "The patch may not be on the disk: run tarnwick again to finish it.";

// How a run ends: with the usage, the version or a refusal; at its ordinary end (patched, or
// nothing to change); stopped, with no save; or with a failure.
enum class Ending { Answered, Ended, Stopped, Failed };

// Whether the run waits for a key before it ends, so that its last lines stay in view. Only where
// both ends are the console can anyone read them and press a key. A stop or a failure then always
// waits. An ordinary end or an answer waits only where the console closes with the run, which
// would take those lines away before anyone could read them.
bool waitsForKey(Console& console, Ending ending) {
  const bool bothEndsConsole = console.inputIsConsole() && console.outputIsConsole();
  switch (ending) {
    case Ending::Stopped:
    case Ending::Failed:
      return bothEndsConsole;
    case Ending::Answered:
    case Ending::Ended:
      return bothEndsConsole && console.closesWithTheRun();
  }
  return false;
}

// The last step of every ending, once every handle is closed.
void closingPrompt(Screen& screen, Ending ending) {
  if (!waitsForKey(screen.console(), ending)) {
    return;
  }
  screen.lineEnd();
  screen.text("Press any key to return to system");
  screen.console().waitForKey();
  screen.lineEnd();
}

// The usage, the version or a refusal.
ExitStatus answer(Console& console, const Request& request, const Invocation& invocation) {
  ExitStatus status = ExitStatus::Success;
  switch (request.kind) {
    case Request::Kind::Usage:
      writeUsage(console, invocation.platform, invocation.moreHelp);
      break;
    case Request::Kind::Version:
      writeVersion(console);
      break;
    case Request::Kind::UnknownOption:
    case Request::Kind::NoSuchPath:
    case Request::Kind::Unexaminable:
    case Request::Kind::SecondPath:
      writeRefusal(console, request);
      status = ExitStatus::Failure;
      break;
    case Request::Kind::Run:
      break;
  }
  Screen screen(console);
  closingPrompt(screen, Ending::Answered);
  return status;
}

// The handles that stay open until the run ends: the save as the run checked it, and the reading
// handle that the settler duplication leaves behind. Nothing was written through either (a
// rollback's writes are checked where they are made), so a failing close loses nothing. They
// close in this order, and before any closing prompt.
struct RunHandles {
  std::optional<CheckedSave> save;
  std::optional<OpenSave> unitReader;

  void closeAll() {
    save.reset();
    unitReader.reset();
  }
};

// What a run says after a patch where it was asked to: a dry run what a run would do, a run given
// a path (a dropped save, whose console cannot carry --dry-run) what it did.
enum class Telling { Nothing, WhatItWouldDo, WhatItDid };

class Run {
 public:
  Run(FileSystem& files, Console& console, Interruptions& interruptions, std::string_view name,
      bool dryRun, Telling telling)
      : files_(files),
        interruptions_(interruptions),
        screen_(console),
        name_(name),
        dryRun_(dryRun),
        telling_(telling) {}

  ExitStatus perform() {
    const StepResult<ExitStatus> ended = patchSave();
    if (!ended) {
      return reportFailure(ended.error());
    }
    return *ended;
  }

 private:
  StepResult<ExitStatus> patchSave() {
    showSummaryOpening(screen_);
    if (const std::optional<StepResult<ExitStatus>> trapped = testExistence()) {
      return *trapped;
    }
    StepResult<CheckedSave> opened = openSave();
    if (!opened) {
      return failWith(opened.error());
    }
    CheckedSave& save = handles_.save.emplace(std::move(*opened));
    const StepResult<Summary> summary = showSummary(screen_, WordView(save.handle));
    if (!summary) {
      return failWith(summary.error());
    }
    save.shown = summary->shown;

    screen_.lineEnd();
    if (summary->gameYear != REQUIRED_YEAR) {
      screen_.text("Year not 3980 BCE");
      screen_.lineEnd();
      return endRun();
    }
    Duplication duplicated = duplicateSettler({.files = files_,
                                               .interruptions = interruptions_,
                                               .name = name_,
                                               .save = save,
                                               .playerSlot = summary->playerSlot,
                                               .screen = screen_,
                                               .dryRun = dryRun_});
    handles_.unitReader = std::move(duplicated.unitReader);
    if (!duplicated.result) {
      return failWith(duplicated.result.error());
    }
    if (duplicated.settler) {
      tell(duplicated.alreadyAsPatched);
    }
    return endRun();
  }

  void tell(bool alreadyAsPatched) {
    std::string_view line;
    switch (telling_) {
      case Telling::Nothing:
        return;
      case Telling::WhatItWouldDo:
        line =
            alreadyAsPatched
                ? "Dry run: the save already is as a patch leaves it; a run would change nothing."
                : "Dry run, nothing written: a run would make unit 1 a copy of the settler.";
        break;
      case Telling::WhatItDid:
        line = alreadyAsPatched
                   ? "The save already was as a patch leaves it: its bytes are unchanged."
                   : "Unit 1 was made a copy of the settler.";
        break;
    }
    screen_.text(line);
    screen_.lineEnd();
  }

  // The existence test comes before any other open: nothing when the test passed, else how the
  // trap ended the run.
  std::optional<StepResult<ExitStatus>> testExistence() {
    // Opened and, as it goes out of scope, closed again at once.
    const FileResult<OpenSave> probe = openForExistenceTest(files_, name_);
    if (!probe) {
      return trap(probe.error());
    }
    return std::nullopt;
  }

  std::optional<StepResult<ExitStatus>> trap(ErrorNumber error) {
    if (error == ErrorNumber::FileNotFound) {
      screen_.text("      no file");
      screen_.lineEnd();
      return stopRun();
    }
    // The first failure may have been transient. If the second try opens the save, the run goes on
    // as if the test had passed, rather than ending with success having done nothing.
    const FileResult<OpenSave> retry = openForExistenceTest(files_, name_);
    if (!retry) {
      return failAt(Step::RepeatedOpen, retry.error());
    }
    return std::nullopt;
  }

  // The WordView open, which also keeps a second run off the save until this one ends, with what
  // the later opens and the rewrite are checked against.
  StepResult<CheckedSave> openSave() {
    FileResult<OpenSave> opened = openForWordView(files_, name_);
    if (!opened) {
      return failAt(Step::OpenWordView, opened.error());
    }
    const FileResult<FileState> state = opened->stateAtOpen();
    if (!state) {
      return failAt(Step::OpenWordView, state.error());
    }
    return CheckedSave{std::move(*opened), *state};
  }

  ExitStatus endRun() { return end(Ending::Ended, ExitStatus::Success); }

  ExitStatus stopRun() {
    screen_.lineEnd();
    writeReport("STOP", infoOf(Step::Stop));
    return end(Ending::Stopped, ExitStatus::Success);
  }

  ExitStatus reportFailure(const Failure& failure) {
    writeReport(messageOf(failure.error), infoOf(failure.step));
    if (failure.saveNotRestored) {
      screen_.text(kNotRestored);
      screen_.lineEnd();
    }
    // Both records were written, and nothing says whether they reached the disk.
    if (failure.step == Step::Flush) {
      screen_.text(kMayBeLost);
      screen_.lineEnd();
    }
    return end(Ending::Failed, ExitStatus::Failure);
  }

  ExitStatus end(Ending ending, ExitStatus status) {
    handles_.closeAll();
    closingPrompt(screen_, ending);
    return status;
  }

  void writeReport(std::string_view message, const StepInfo& info) {
    LineBuffer<160> line;
    line << message << " in line ";
    if (info.lineNumber != kNoLineNumber) {
      line << Decimal(static_cast<std::uint32_t>(info.lineNumber)).text() << " of ";
    } else {
      line << "No line number in ";
    }
    line << "module " << kModuleName << " at address " << info.location;
    screen_.lineEnd();
    screen_.text(line.text());
    screen_.lineEnd();
  }

  FileSystem& files_;
  Interruptions& interruptions_;
  Screen screen_;
  const std::string_view name_;
  const bool dryRun_;
  const Telling telling_;
  RunHandles handles_;
};

}  // namespace

ExitStatus runTarnwick(FileSystem& files, Console& console, Interruptions& interruptions,
                       const Invocation& invocation) {
  const Request request = requestOf(invocation);
  if (request.kind != Request::Kind::Run) {
    return answer(console, request, invocation);
  }
  const bool pathGiven =
      request.pathIs.kind == PathIs::Kind::File || request.pathIs.kind == PathIs::Kind::Folder;
  Telling telling = Telling::Nothing;
  if (request.dryRun) {
    telling = Telling::WhatItWouldDo;
  } else if (pathGiven) {
    telling = Telling::WhatItDid;
  }
  if (!pathGiven) {
    return Run(files, console, interruptions, kSaveName.text(), request.dryRun, telling).perform();
  }
  const SavePlace place = placeOf(invocation.platform, request.path, request.pathIs.kind);
  files.useFolder(place.folder, place.exact ? NameMatch::Exact : NameMatch::AnyCase);
  return Run(files, console, interruptions, place.name, request.dryRun, telling).perform();
}

ExitStatus runTarnwick(FileSystem& files, Console& console, StandardOutput& output,
                       Interruptions& interruptions, const Invocation& invocation) {
  OutputHold hold(output, output.describe());
  WatchedFiles watched(files, hold);
  HeldConsole held(console, output, hold);
  const ExitStatus status = runTarnwick(watched, held, interruptions, invocation);
  watched.finish();
  return status;
}

}  // namespace tarnwick
