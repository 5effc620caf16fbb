#include <gtest/gtest.h>

#include "display/summary.h"
#include "failure/step.h"
#include "tests/doubles/memory_console.h"
#include "tests/doubles/memory_file_system.h"
#include "tests/support/fails_with.h"
#include "tests/support/test_save.h"

namespace tarnwick {
namespace {

using testing::failsWith;
using testing::TestSave;

TEST(YearField, IsSixCharactersWithItsEra) {
  struct Case {
    std::int16_t year;
    std::string shown;
  };
  for (const Case& c :
       {Case{-3980, "  3980 BCE"}, Case{3980, "  3980 AD "}, Case{0, "     0 AD "},
        Case{-1, "     1 BCE"}, Case{32767, " 32767 AD "}, Case{-32768, " 32768 BCE"}}) {
    EXPECT_EQ(std::string(yearField(c.year).text()) + std::string(eraOf(c.year)), c.shown)
        << c.year;
  }
}

TEST(NameRecords, FollowTheSixteenBitRules) {
  struct Case {
    std::int16_t slot;
    std::int16_t people;
    std::int16_t leader;
  };
  for (const Case& c :
       {Case{0, 65, 9}, Case{14, 149, 107}, Case{-1, 59, 2}, Case{-2, 53, -5}, Case{-11, -1, -68},
        // d = slot - 1 wraps to 32767 and d * m wraps: 6 * 32767 is -6 in 16 bits,
        // so the people name comes from slot 0's field.
        Case{-32768, 65, 0}, Case{4679, 28139, 32762}, Case{16373, 32767, -16452},
        Case{14042, 18781, 32767}}) {
    EXPECT_EQ(*firstNameRecord(c.slot, PeopleNameTable), c.people) << c.slot;
    if (c.slot != -32768) {
      EXPECT_EQ(*firstNameRecord(c.slot, LeaderNameTable), c.leader) << c.slot;
    }
  }
}

TEST(NameRecords, AFirstRecordAbove32767IsOverflow) {
  struct Case {
    std::int16_t slot;
    const NameTable& table;
    bool overflows;
  };
  // People: 6(slot - 1) + 71 passes 32767 from d = 5450; leader: 7(slot - 1) + 16 from d = 4679.
  for (const Case& c : {Case{5450, PeopleNameTable, false}, Case{5451, PeopleNameTable, true},
                        Case{4679, LeaderNameTable, false}, Case{4680, LeaderNameTable, true},
                        // Exactly 32767, reached only through the wrap of the product.
                        Case{16373, PeopleNameTable, false}, Case{14042, LeaderNameTable, false},
                        // 7 * 32767 is 32761 in 16 bits.
                        Case{-32768, LeaderNameTable, true}}) {
    const auto first = firstNameRecord(c.slot, c.table);
    if (c.overflows) {
      EXPECT_TRUE(failsWith(first, ErrorNumber::Overflow)) << c.slot;
    } else {
      EXPECT_TRUE(first.ok()) << c.slot;
    }
  }
  // The pair records wrap past 32767 into numbers that the view refuses.
  EXPECT_EQ(nameRecord(32767, 1), -32768);
  EXPECT_EQ(nameRecord(-5, 2), -3);
}

class SummaryTest : public ::testing::Test {
 protected:
  // Runs the opening and the summary on a save; the failure, if any, comes back.
  StepResult<Summary> show(const TestSave& save) {
    files->put("civil0.sve", save.bytes());
    Screen screen(console);
    const FileResult<OpenSave> opened = openForWordView(*files, kSaveName);
    EXPECT_TRUE(opened.ok());
    showSummaryOpening(screen);
    const StepResult<Summary> summary = showSummary(screen, WordView(*opened));
    if (summary) {
      shown = *summary;
    }
    return summary;
  }
  int reads() const {
    int count = 0;
    for (const FileEvent& event : files->events()) {
      count += event.action == FileAction::Read ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<MemoryFileSystem> files = std::make_unique<MemoryFileSystem>();
  MemoryConsole console;
  Summary shown{};
};

TEST_F(SummaryTest, ShowsThreeLinesAndLeavesTheCursorAtColumn57) {
  ASSERT_TRUE(show(TestSave::patchable()));
  EXPECT_EQ(console.output, testing::kPatchableSummary);
  EXPECT_EQ(console.cursorMoves,
            (std::vector<std::pair<std::size_t, int>>{{console.output.size(), 57}}));
  EXPECT_EQ(shown.gameYear, -3980);
  EXPECT_EQ(shown.playerSlot, 0);
}

TEST_F(SummaryTest, NamesEndAtTheFirstZeroByteOrTheFieldsEnd) {
  struct Case {
    std::string field;  // the people field's 12 bytes
    std::string shown;
    int peopleRecords;
  };
  for (const Case& c : {
           Case{std::string("ABC\0ZZZZZZZZ", 12), "ABC", 2},
           Case{std::string("AB\0DZZZZZZZZ", 12), "AB", 2},
           Case{std::string("\0BCDEFGHIJKL", 12), "", 1},
           Case{"ABCDEFGHIJKL", "ABCDEFGHIJKL", 6},
           Case{std::string("A\xC8\xFF\x7F\x1B[2J\0ZZZ", 12), "A\xC8\xFF\x7F\x1B[2J", 5},
           Case{std::string("Ab\rc\nd\0ZZZZZ", 12), "Ab\r\nc\r\nd", 4},
       }) {
    SCOPED_TRACE(c.shown);
    files = std::make_unique<MemoryFileSystem>();
    console = MemoryConsole();
    // The leader name fills its field, so the leader's reads are always 7.
    ASSERT_TRUE(show(TestSave::patchable().text(128, 12, c.field).leader(0, "NOZEROSINHERE!")));
    EXPECT_EQ(console.output, testing::summaryOf("  3980 BCE", c.shown, "NOZEROSINHERE!"));
    EXPECT_EQ(reads(), 2 + c.peopleRecords + 7);
  }
}

TEST_F(SummaryTest, SlotMinusOneReadsTheHeaderAsTheLeaderName) {
  ASSERT_TRUE(show(TestSave::patchable().slot(-1).year(1000).word(4, 0x4241).word(6, 0)));
  EXPECT_EQ(console.output.substr(console.output.rfind("Leader >   ")),
            "Leader >   \xFF\xFF"
            "AB");
}

TEST_F(SummaryTest, ShortSavesReadAsZeros) {
  ASSERT_TRUE(show(TestSave().slot(0).year(0x00C8).resize(9)));  // byte 9 is missing
  EXPECT_EQ(shown.gameYear, 200);
  EXPECT_EQ(console.output, testing::summaryOf("   200 AD ", "", ""));
}

TEST_F(SummaryTest, FailuresStopAtTheirStep) {
  struct Case {
    std::int16_t slot;
    int columns;
    Step step;
    ErrorNumber error;
    std::string outputEnd;
  };
  for (const Case& c : {
           Case{-11, 80, Step::ReadPeopleName, ErrorNumber::BadRecordNumber, "People >   "},
           Case{5451, 80, Step::PeopleRecordNumber, ErrorNumber::Overflow, "People > "},
           Case{-2, 80, Step::ReadLeaderName, ErrorNumber::BadRecordNumber, "Leader >   "},
           Case{4680, 80, Step::LeaderRecordNumber, ErrorNumber::Overflow, "Leader >   "},
           Case{0, 56, Step::CursorToColumn57, ErrorNumber::IllegalFunctionCall, "Orla Brandt"},
       }) {
    SCOPED_TRACE(c.slot);
    files = std::make_unique<MemoryFileSystem>();
    console = MemoryConsole();
    console.columns = c.columns;
    EXPECT_TRUE(failsWith(show(TestSave::patchable().slot(c.slot)), c.error, c.step));
    EXPECT_TRUE(console.output.ends_with(c.outputEnd)) << console.output;
    EXPECT_TRUE(console.cursorMoves.empty());
  }
}

}  // namespace
}  // namespace tarnwick
