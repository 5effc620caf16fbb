#include "failure/step.h"

namespace tarnwick {

// The line numbers are the tool's fixed report numbers: none up to the people name, 295 for the
// leader name, 297 from the cursor move on, 901 for the stop and the settler duplication, 1000 for
// the error trap. No default: a new step without its row does not compile.
StepInfo infoOf(Step step) {
  switch (step) {
    case Step::OpenWordView:
      return {kNoLineNumber, "run/open-word-view"};
    case Step::ReadGameYear:
      return {kNoLineNumber, "showSummary/read-game-year"};
    case Step::ReadPlayerSlot:
      return {kNoLineNumber, "showSummary/read-player-slot"};
    case Step::PeopleRecordNumber:
      return {kNoLineNumber, "showSummary/people-record-number"};
    case Step::ReadPeopleName:
      return {kNoLineNumber, "readNameField/people"};
    case Step::LeaderRecordNumber:
      return {295, "showSummary/leader-record-number"};
    case Step::ReadLeaderName:
      return {295, "readNameField/leader"};
    case Step::CursorToColumn57:
      return {297, "showSummary/cursor-to-column-57"};
    case Step::Stop:
      return {901, "stopRun"};
    case Step::OpenUnitReader:
      return {901, "duplicateSettler/open-reader"};
    case Step::ReadUnit0:
      return {901, "duplicateSettler/read-unit-0"};
    case Step::ReadBackup:
      return {901, "duplicateSettler/read-backup"};
    case Step::OpenUnit0Writer:
      return {901, "duplicateSettler/open-unit-0"};
    case Step::CheckUnchanged:
      return {901, "duplicateSettler/check-unchanged"};
    case Step::WriteUnit0:
      return {901, "duplicateSettler/write-unit-0"};
    case Step::CloseUnit0Writer:
      return {901, "duplicateSettler/close-unit-0"};
    case Step::OpenUnit1Writer:
      return {901, "duplicateSettler/open-unit-1"};
    case Step::WriteUnit1:
      return {901, "duplicateSettler/write-unit-1"};
    case Step::CloseUnit1Writer:
      return {901, "duplicateSettler/close-unit-1"};
    case Step::Flush:
      return {901, "duplicateSettler/flush"};
    case Step::RepeatedOpen:
      return {1000, "trap/repeated-open"};
  }
  // Every Step comes from the enumerators above, so this is never reached.
  __builtin_unreachable();
}

}  // namespace tarnwick
