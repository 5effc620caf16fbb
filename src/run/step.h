#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "run/run_error.h"

namespace tarnwick {

// Every step of a run that can fail. A failure report names the step by its location and shows
// the line number that the step belongs to.
enum class Step {
  OpenWordView,
  ReadGameYear,
  ReadPlayerSlot,
  PeopleRecordNumber,
  ReadPeopleName,
  LeaderRecordNumber,
  ReadLeaderName,
  CursorToColumn57,
  Stop,
  OpenUnitReader,
  ReadUnit0,
  ReadBackup,
  OpenUnit0Writer,
  WriteUnit0,
  CloseUnit0Writer,
  OpenUnit1Writer,
  WriteUnit1,
  CloseUnit1Writer,
  RepeatedOpen,
};

struct StepInfo {
  std::optional<int> lineNumber;  // none: the report says "No line number in "
  std::string_view location;      // stable text after " at address "
};

StepInfo infoOf(Step step);

// A RunError together with the step that raised it.
struct StepFailure {
  RunError error;
  Step step{};
};

// Runs one step; a RunError that it raises leaves tagged with that step.
template <class Action>
decltype(auto) during(Step step, Action&& action) {
  try {
    return std::forward<Action>(action)();
  } catch (const RunError& error) {
    throw StepFailure{error, step};
  }
}

}  // namespace tarnwick
