#pragma once

#include <array>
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

// The first record of a slot's name in 16-bit arithmetic; Overflow above 32767.
Expected<std::int16_t, ErrorNumber> firstNameRecord(std::int16_t playerSlot,
                                                    const NameTable& table);
// The record of character pair i, wrapped to 16 bits and widened with its sign.
std::int32_t nameRecord(std::int16_t first, int pair);

void showSummaryOpening(Screen& screen);

struct Summary {
  std::int16_t gameYear = 0;
  std::int16_t playerSlot = 0;
  // The player's slot, the year and both names (up to the zero that ends each) as read: what the
  // settler duplication acts on, so that it can check first that the save still holds them.
  std::array<SeenBytes, 4> seen;
};

// Writes the year, people and leader lines and leaves the leader line open at column 57.
StepResult<Summary> showSummary(Screen& screen, const WordView& view);

// Writes a name's characters as they are decoded, stopping at the first zero byte, and keeps the
// bytes read up to that zero in `seen`.
FileResult<void> readNameField(Screen& screen, const WordView& view, std::int16_t first,
                               int records, SeenBytes& seen);

}  // namespace tarnwick
