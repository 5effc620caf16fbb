#include "display/summary.h"

#include "save/word16.h"

namespace tarnwick {

Decimal yearField(std::int16_t gameYear) {
  // Widened first: the magnitude of -32768 does not fit 16 bits.
  const std::int32_t year = gameYear;
  return Decimal(static_cast<std::uint32_t>(year < 0 ? -year : year), 6);
}

std::string_view eraOf(std::int16_t gameYear) {
  return gameYear < 0 ? " BCE" : " AD ";
}

void showSummaryOpening(Screen& screen) {
  screen.lineEnd();
  screen.text("Year   > ");
}

FileResult<void> readNameField(Screen& screen, const WordView& view, std::int16_t first,
                               int records, SeenBytes& seen) {
  // Once every record has been read, none of them wrapped, so they are consecutive in the file.
  seen = SeenBytes::fromRecord(first);
  for (int pair = 0; pair < records; ++pair) {
    const FileResult<std::int16_t> word = view.read(nameRecord(first, pair));
    if (!word) {
      return failWith(word.error());
    }
    for (const std::uint8_t character : {lowByte(*word), highByte(*word)}) {
      seen.add(character);
      if (character == 0) {
        return {};
      }
      const char byte = static_cast<char>(character);
      screen.text({&byte, 1});
    }
  }
  return {};
}

namespace {

// One name line's record number and characters, each failure tagged with its own step.
StepResult<void> showName(Screen& screen, const WordView& view, std::int16_t playerSlot,
                          const NameTable& table, Step numbering, Step reading,
                          std::string_view beforeName, SeenBytes& seen) {
  const Expected<std::int16_t, ErrorNumber> first = firstNameRecord(playerSlot, table);
  if (!first) {
    return failAt(numbering, first.error());
  }
  screen.text(beforeName);
  return at(reading, readNameField(screen, view, *first, table.records, seen));
}

SeenBytes seenWord(std::int32_t record, std::int16_t value) {
  SeenBytes seen = SeenBytes::fromRecord(record);
  seen.add(lowByte(value));
  seen.add(highByte(value));
  return seen;
}

}  // namespace

StepResult<Summary> showSummary(Screen& screen, const WordView& view) {
  const StepResult<std::int16_t> gameYear = at(Step::ReadGameYear, view.read(kGameYearRecord));
  if (!gameYear) {
    return failWith(gameYear.error());
  }
  screen.text(yearField(*gameYear).text());
  screen.text(eraOf(*gameYear));
  screen.lineEnd();

  screen.text("People > ");
  const StepResult<std::int16_t> playerSlot =
      at(Step::ReadPlayerSlot, view.read(kPlayerSlotRecord));
  if (!playerSlot) {
    return failWith(playerSlot.error());
  }
  Summary summary{*gameYear, *playerSlot, {}};
  summary.shown.slot = seenWord(kPlayerSlotRecord, *playerSlot);
  summary.shown.year = seenWord(kGameYearRecord, *gameYear);
  if (const StepResult<void> people =
          showName(screen, view, *playerSlot, PeopleNameTable, Step::PeopleRecordNumber,
                   Step::ReadPeopleName, "  ", summary.shown.people);
      !people) {
    return failWith(people.error());
  }
  screen.lineEnd();

  screen.text("Leader >   ");
  if (const StepResult<void> leader =
          showName(screen, view, *playerSlot, LeaderNameTable, Step::LeaderRecordNumber,
                   Step::ReadLeaderName, "", summary.shown.leader);
      !leader) {
    return failWith(leader.error());
  }

  if (screen.console().width() < kLeaderLineCursorColumn) {
    return failAt(Step::CursorToColumn57, ErrorNumber::IllegalFunctionCall);
  }
  screen.console().placeCursorAtColumn(kLeaderLineCursorColumn);
  return summary;
}

}  // namespace tarnwick
