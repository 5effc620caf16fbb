#include "app/run.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/duplicate_settler.h"
#include "app/open_handles.h"
#include "display/screen.h"
#include "display/summary.h"
#include "run/step.h"
#include "save/save_file_name.h"
#include "save/views.h"

namespace tarnwick {

namespace {

constexpr std::int16_t REQUIRED_YEAR = -3980;
constexpr std::string_view kModuleName = "TARNWICK";

class Run {
 public:
  Run(FileSystem& files, Console& console)
      : files_(files), screen_(console), name_(SaveFileName::forSave(0)) {}

  ExitStatus go() {
    try {
      return proceed();
    } catch (const StepFailure& failure) {
      return reportFailure(failure.error, failure.step);
    }
  }

 private:
  ExitStatus proceed() {
    showSummaryOpening(screen_);
    if (const std::optional<ExitStatus> ending = testExistence()) {
      return *ending;
    }
    handles_.wordView.emplace(
        during(Step::OpenWordView, [&] { return WordView::open(files_, name_); }));
    const Summary summary = showSummary(screen_, *handles_.wordView);

    screen_.lineEnd();
    if (summary.gameYear != REQUIRED_YEAR) {
      screen_.text("Year not 3980 BCE");
      screen_.lineEnd();
      return endRun();
    }
    duplicateSettler(files_, name_, summary.playerSlot, handles_.unitReader, screen_);
    return endRun();
  }

  // The existence test comes before any other open; an ending when the trap ended the run.
  std::optional<ExitStatus> testExistence() {
    std::unique_ptr<FileHandle> probe;
    try {
      probe = openForExistenceTest(files_, name_);
    } catch (const RunError& error) {
      return trap(error);
    }
    closeQuietly(*probe);
    return std::nullopt;
  }

  std::optional<ExitStatus> trap(const RunError& error) {
    if (error.number() == ErrorNumber::FileNotFound) {
      screen_.text("      no file");
      screen_.lineEnd();
      return stopRun();
    }
    // The first failure may have been transient. If the second try opens the save, the run goes on
    // as if the test had passed, rather than ending with success having done nothing.
    std::unique_ptr<FileHandle> retry =
        during(Step::RepeatedOpen, [&] { return openForExistenceTest(files_, name_); });
    closeQuietly(*retry);
    return std::nullopt;
  }

  ExitStatus endRun() {
    handles_.closeAll();
    return ExitStatus::Success;
  }

  ExitStatus stopRun() {
    screen_.lineEnd();
    writeReport("STOP", Step::Stop);
    handles_.closeAll();
    closingPrompt();
    return ExitStatus::Success;
  }

  ExitStatus reportFailure(const RunError& error, Step step) {
    writeReport(error.message(), step);
    handles_.closeAll();
    closingPrompt();
    return ExitStatus::Failure;
  }

  void writeReport(std::string_view message, Step step) {
    const StepInfo info = infoOf(step);
    std::string line(message);
    line += " in line ";
    line += info.lineNumber ? std::to_string(*info.lineNumber) + " of " : "No line number in ";
    line += "module ";
    line += kModuleName;
    line += " at address ";
    line += info.location;
    screen_.lineEnd();
    screen_.text(line);
    screen_.lineEnd();
  }

  void closingPrompt() {
    Console& console = screen_.console();
    if (!console.inputIsConsole() || !console.outputIsConsole()) {
      return;
    }
    screen_.lineEnd();
    screen_.text("Press any key to return to system");
    console.waitForKey();
    screen_.lineEnd();
  }

  FileSystem& files_;
  Screen screen_;
  const SaveFileName name_;
  OpenHandles handles_;
};

}  // namespace

ExitStatus runTarnwick(FileSystem& files, Console& console) {
  return Run(files, console).go();
}

}  // namespace tarnwick
