#pragma once

#include <string_view>

#include "failure/error_number.h"
#include "failure/expected.h"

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
  CheckUnchanged,
  WriteUnit0,
  CloseUnit0Writer,
  OpenUnit1Writer,
  WriteUnit1,
  CloseUnit1Writer,
  Flush,
  RepeatedOpen,
};

struct StepInfo {
  int lineNumber;             // kNoLineNumber: the report says "No line number in "
  std::string_view location;  // stable text after " at address "
};

inline constexpr int kNoLineNumber = 0;

StepInfo infoOf(Step step);

// An error together with the step that met it: what a run's failure report is made from.
struct Failure {
  ErrorNumber error{};
  Step step{};
  // Set when a rewrite failed part way and putting the save back failed too.
  bool saveNotRestored = false;
};

template <class T>
using StepResult = Expected<T, Failure>;

// A platform result tagged with the step that asked for it.
template <class T>
StepResult<T> at(Step step, Expected<T, ErrorNumber> result) {
  if (!result) {
    return Unexpected<Failure>{{result.error(), step}};
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

inline Unexpected<Failure> failAt(Step step, ErrorNumber error) {
  return {{error, step}};
}

}  // namespace tarnwick
