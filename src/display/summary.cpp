#include "display/summary.h"

#include <cstdlib>

#include "run/step.h"
#include "save/word16.h"

namespace tarnwick {

std::string yearField(std::int16_t gameYear) {
  // Widened first: the magnitude of -32768 does not fit 16 bits.
  std::string digits = std::to_string(std::abs(std::int32_t{gameYear}));
  return std::string(6 - digits.size(), ' ') + digits;
}

std::string_view eraOf(std::int16_t gameYear) {
  return gameYear < 0 ? " BCE" : " AD ";
}

std::int16_t firstNameRecord(std::int16_t playerSlot, const NameTable& table) {
  const std::int16_t d = add16(playerSlot, -1);
  const std::int16_t p = multiply16(d, table.multiplier);
  const std::int32_t first = std::int32_t{p} + table.addend;  // exact: may pass 32767
  if (first > INT16_MAX) {
    throw RunError(ErrorNumber::Overflow);
  }
  return static_cast<std::int16_t>(first);
}

std::int32_t nameRecord(std::int16_t first, int pair) {
  return add16(first, static_cast<std::int16_t>(pair));
}

void showSummaryOpening(Screen& screen) {
  screen.lineEnd();
  screen.text("Year   > ");
}

void readNameField(Screen& screen, WordView& view, std::int16_t first, int records) {
  for (int pair = 0; pair < records; ++pair) {
    const std::int16_t word = view.read(nameRecord(first, pair));
    for (const std::uint8_t character : {lowByte(word), highByte(word)}) {
      if (character == 0) {
        return;
      }
      const char byte = static_cast<char>(character);
      screen.text(std::string_view(&byte, 1));
    }
  }
}

Summary showSummary(Screen& screen, WordView& view) {
  const std::int16_t gameYear =
      during(Step::ReadGameYear, [&] { return view.read(kGameYearRecord); });
  screen.text(yearField(gameYear));
  screen.text(eraOf(gameYear));
  screen.lineEnd();

  screen.text("People > ");
  const std::int16_t playerSlot =
      during(Step::ReadPlayerSlot, [&] { return view.read(kPlayerSlotRecord); });
  const std::int16_t people = during(Step::PeopleRecordNumber,
                                     [&] { return firstNameRecord(playerSlot, PeopleNameTable); });
  screen.text("  ");
  during(Step::ReadPeopleName,
         [&] { readNameField(screen, view, people, PeopleNameTable.records); });
  screen.lineEnd();

  screen.text("Leader >   ");
  const std::int16_t leader = during(Step::LeaderRecordNumber,
                                     [&] { return firstNameRecord(playerSlot, LeaderNameTable); });
  during(Step::ReadLeaderName,
         [&] { readNameField(screen, view, leader, LeaderNameTable.records); });

  during(Step::CursorToColumn57, [&] {
    if (screen.console().width() < kLeaderLineCursorColumn) {
      throw RunError(ErrorNumber::IllegalFunctionCall);
    }
    screen.console().placeCursorAtColumn(kLeaderLineCursorColumn);
  });
  return {gameYear, playerSlot};
}

}  // namespace tarnwick
