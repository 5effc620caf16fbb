#pragma once

#include <cstdint>
#include <string_view>

#include "display/decimal.h"
#include "display/screen.h"
#include "failure/step.h"
#include "save/layout.h"
#include "save/seen_bytes.h"
#include "save/views.h"

namespace tarnwick {

inline constexpr int kLeaderLineCursorColumn = 57;

// One space and the year's magnitude right-aligned in five: always six characters.
Decimal yearField(std::int16_t gameYear);
// " BCE" for a negative year, " AD " (with its trailing space) otherwise.
std::string_view eraOf(std::int16_t gameYear);

void showSummaryOpening(Screen& screen);

struct Summary {
  std::int16_t gameYear = 0;
  std::int16_t playerSlot = 0;
  // As read, so that the settler duplication can check first that the save still holds them.
  ShownBytes shown;
};

// Writes the year, people and leader lines and leaves the leader line open at column 57.
StepResult<Summary> showSummary(Screen& screen, const WordView& view);

// Writes a name's characters as they are decoded, stopping at the first zero byte, and keeps the
// bytes read up to that zero in `seen`.
FileResult<void> readNameField(Screen& screen, const WordView& view, std::int16_t first,
                               int records, SeenBytes& seen);

}  // namespace tarnwick
