#include "run/step.h"

#include <array>

namespace tarnwick {

namespace {

struct StepRow {
  Step step;
  StepInfo info;
};

constexpr std::optional<int> kNoLine;

// The line numbers are the tool's fixed report numbers: none up to the people name, 295 for the
// leader name, 297 from the cursor move on, 901 for the stop and the settler duplication, 1000 for
// the error trap.
constexpr auto kSteps = std::to_array<StepRow>({
    {Step::OpenWordView, {kNoLine, "run/open-word-view"}},
    {Step::ReadGameYear, {kNoLine, "showSummary/read-game-year"}},
    {Step::ReadPlayerSlot, {kNoLine, "showSummary/read-player-slot"}},
    {Step::PeopleRecordNumber, {kNoLine, "showSummary/people-record-number"}},
    {Step::ReadPeopleName, {kNoLine, "readNameField/people"}},
    {Step::LeaderRecordNumber, {295, "showSummary/leader-record-number"}},
    {Step::ReadLeaderName, {295, "readNameField/leader"}},
    {Step::CursorToColumn57, {297, "showSummary/cursor-to-column-57"}},
    {Step::Stop, {901, "stopRun"}},
    {Step::OpenUnitReader, {901, "duplicateSettler/open-reader"}},
    {Step::ReadUnit0, {901, "duplicateSettler/read-unit-0"}},
    {Step::ReadBackup, {901, "duplicateSettler/read-backup"}},
    {Step::OpenUnit0Writer, {901, "duplicateSettler/open-unit-0"}},
    {Step::WriteUnit0, {901, "duplicateSettler/write-unit-0"}},
    {Step::CloseUnit0Writer, {901, "duplicateSettler/close-unit-0"}},
    {Step::OpenUnit1Writer, {901, "duplicateSettler/open-unit-1"}},
    {Step::WriteUnit1, {901, "duplicateSettler/write-unit-1"}},
    {Step::CloseUnit1Writer, {901, "duplicateSettler/close-unit-1"}},
    {Step::RepeatedOpen, {1000, "trap/repeated-open"}},
});

}  // namespace

StepInfo infoOf(Step step) {
  for (const auto& row : kSteps) {
    if (row.step == step) {
      return row.info;
    }
  }
  return {kNoLine, "unknown-step"};
}

}  // namespace tarnwick
