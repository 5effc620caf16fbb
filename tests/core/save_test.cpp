/*
 * Checks save-file handling from the bottom up: 16-bit wrapping arithmetic, the offsets built on
 * it, the matching of save names, and the views that read and write an opened save. The arithmetic
 * and layout tests are pure calls on numbers and byte vectors. The view tests share a fixture
 * whose in-memory file system holds one small save, records events and can be told to fail; each
 * opens a handle, builds a view on it, then compares results with the stored bytes. Layout results
 * are also compared with the test support code's own offsets, so a change to the layout has to be
 * made in both places.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "failure/expected.h"
#include "save/ascii_case.h"
#include "save/layout.h"
#include "save/save_file_name.h"
#include "save/views.h"
#include "save/word16.h"
#include "tests/doubles/memory_file_system.h"
#include "tests/support/fails_with.h"
#include "tests/support/test_save.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::failsWith;
using testing::succeeded;

TEST(Word16, WrapsAtBothEnds) {
  struct Case {
    std::int32_t value;
    std::int16_t wrapped;
  };
  // Values outside -32768..32767 come back modulo 65536. For example, 9920 + 15 * 1536 is 32960,
  // and 32960 - 65536 gives -32576.
  for (const Case c : {Case{32767, 32767}, Case{32768, -32768}, Case{-32769, 32767}, Case{65536, 0},
                       Case{9920 + 15 * 1536, -32576}, Case{-1, -1}}) {
    EXPECT_EQ(wrap16(c.value), c.wrapped) << c.value;
  }
  EXPECT_EQ(add16(32767, 1), -32768);
  // The one product of a 16-bit value and -1 that does not fit: 32768 wraps back to -32768.
  EXPECT_EQ(multiply16(-32768, -1), -32768);
}

TEST(Word16, DecodesLittleEndianSigned) {
  // The low byte comes first, so 0x74, 0xF0 is 0xF074, or 61556, which is -3980 once the top bit
  // counts as the sign.
  EXPECT_EQ(decodeLittleEndian16(0x74, 0xF0), -3980);
  EXPECT_EQ(decodeLittleEndian16(0xFF, 0x7F), 32767);
  EXPECT_EQ(decodeLittleEndian16(0x00, 0x80), -32768);
  EXPECT_EQ(decodeLittleEndian16(0xFF, 0xFF), -1);
  EXPECT_EQ(lowByte(-3980), 0x74);
  EXPECT_EQ(highByte(-3980), 0xF0);
}

// The unit table of each slot that has one, against the tests' own copy of the layout; past the
// last slot and below slot 0 there is none, and the offset wraps in 16 bits.
TEST(SaveLayout, UnitTablesLieWhereTheirSlotPutsThem) {
  // Slot 14 starts at 9920 + 14 * 1536 = 31424, which still fits in a signed 16-bit value; one
  // slot further would not.
  for (int slot = 0; slot <= 14; ++slot) {
    const auto s = static_cast<std::int16_t>(slot);
    ASSERT_TRUE(hasUnitTable(s)) << slot;
    EXPECT_EQ(unitTableOffset(s), static_cast<std::int32_t>(testing::unitOffset(slot, 0))) << slot;
    for (const int unit : {0, 1}) {
      // Offsets count from zero and positions from one, hence the + 1 on the expected side.
      EXPECT_EQ(unitPosition(unitTableOffset(s), unit),
                static_cast<std::int32_t>(testing::unitOffset(slot, unit)) + 1)
          << slot << " " << unit;
    }
    // The same offset must come out when the slot is taken from a save's own bytes instead of
    // being passed in.
    EXPECT_EQ(unitTableOffsetIn(testing::TestSave::patchable(slot).bytes()),
              static_cast<std::int32_t>(testing::unitOffset(slot, 0)))
        << slot;
  }
  struct Case {
    std::int16_t slot;
    std::int16_t offset;
  };
  // A wrapped offset can look valid: slot -1 gives 9920 - 1536 = 8384. The offset alone therefore
  // cannot tell whether a slot has a table; hasUnitTable has to decide.
  for (const Case c :
       {Case{15, -32576}, Case{-1, 8384}, Case{-2, 6848}, Case{32767, 8384}, Case{-32768, 9920}}) {
    EXPECT_FALSE(hasUnitTable(c.slot)) << c.slot;
    EXPECT_EQ(unitTableOffset(c.slot), c.offset) << c.slot;
    const Bytes save{0, 0, lowByte(c.slot), highByte(c.slot)};
    // With the slot read from the save, a slot without a table yields -1 and not the wrapped
    // offset.
    EXPECT_EQ(unitTableOffsetIn(save), -1) << c.slot;
  }
  // The addition wraps as well: 32755 plus 12 for unit 1 plus 1 is 32768, which becomes -32768.
  EXPECT_EQ(unitPosition(32767 - 12, 1), -32768);
}

// The slot is read as WordView reads record 2: little-endian, signed, zeros past the end.
TEST(SaveLayout, ThePlayersSlotIsBytes2And3) {
  struct Case {
    Bytes bytes;
    std::int16_t slot;
  };
  for (const Case& c : {Case{{}, 0}, Case{{9, 9, 7}, 7}, Case{{9, 9, 0x34, 0x12, 9}, 0x1234},
                        Case{{0, 0, 0xFE, 0xFF}, -2}}) {
    EXPECT_EQ(playerSlotIn(c.bytes), c.slot) << c.bytes.size();
  }
  // An empty save reads as slot 0, so it gets the first table's offset even though it holds no
  // such bytes.
  EXPECT_EQ(unitTableOffsetIn(Bytes{}), 9920);
  EXPECT_EQ(unitTableOffsetIn(Bytes{0, 0, 14}), 9920 + 14 * 1536);
  EXPECT_EQ(unitTableOffsetIn(Bytes{0, 0, 15}), -1);
}

// A failure holds no value, so a value type needs no default and a failure builds none.
TEST(Expected, AFailureBuildsNoValue) {
  struct Counted {
    // Only this constructor raises the count; the implicit copy and move do not. The final count
    // of 1 thus holds however often Expected moves the value into place.
    explicit Counted(int& count) : built(&count) { ++count; }
    int* built;
  };
  int built = 0;
  const Expected<Counted, ErrorNumber> failed = failWith(ErrorNumber::DiskFull);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ErrorNumber::DiskFull);
  EXPECT_EQ(built, 0);
  const Expected<Counted, ErrorNumber> held = Counted(built);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->built, &built);
  EXPECT_EQ(built, 1);
}

TEST(SaveFileName, IsCivilDigitSve) {
  EXPECT_EQ(SaveFileName::forSave(0).text(), "civil0.sve");
  EXPECT_EQ(SaveFileName::forSave(7).text(), "civil7.sve");
}

// The name rule's comparison: the save's name in any letter case, nothing else.
TEST(SaveFileName, ANameIsTheSavesInAnyLetterCaseOnly) {
  for (const std::string_view name : {"civil0.sve", "CIVIL0.SVE", "Civil0.Sve"}) {
    EXPECT_EQ(outputNameOf(name), OutputName::Save) << name;
  }
  for (const std::string_view name : {"civil0.sve~", "civil1.sve", "civil0.sv", "", "out.txt"}) {
    EXPECT_EQ(outputNameOf(name), OutputName::Other) << name;
  }
}

// Only the letters have another case. The bytes just past 'z' ({ | } ~ DEL) and just past 'Z'
// ([ \ ] ^ _), and those just below each (` and @), differ from the letters and from each other by
// the one bit that tells a letter's cases apart, and match nothing but themselves.
TEST(SaveFileName, OnlyLettersMatchTheirOtherCase) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  for (const Row& row : {
           // Clearing bit 0x20 in both bytes would be too loose a comparison: '{' is 0x7B and '['
           // is 0x5B, so they would match. The rows ending in a and z pin the two ends of the
           // alphabet.
           Row{"civil0.sve", "CIVIL0.SVE", true},
           Row{"civil0.sva", "CIVIL0.SVA", true},
           Row{"civil0.svz", "CIVIL0.SVZ", true},
           Row{"civil0.sv{", "CIVIL0.SV[", false},
           Row{"civil0.sv|", "CIVIL0.SV\\", false},
           Row{"civil0.sv}", "CIVIL0.SV]", false},
           Row{"civil0.sv~", "CIVIL0.SV^", false},
           Row{"civil0.sv\x7f", "CIVIL0.SV_", false},
           Row{"civil0.sv`", "CIVIL0.SV@", false},
           Row{"civil0.sv~", "civil0.sve", false},
           Row{"civil0.sv~", "CIVIL0.SVE", false},
           Row{"civil0.sv\x7f", "civil0.sve", false},
           Row{"civil0.sv~", "civil0.sv~", true},
           Row{"civil0.sv\x7f", "civil0.sv\x7f", true},
       }) {
    EXPECT_EQ(equalsIgnoringAsciiCase(row.a, row.b), row.same) << row.a << " " << row.b;
    // The swapped call makes sure the result does not depend on which argument holds the odd byte.
    EXPECT_EQ(equalsIgnoringAsciiCase(row.b, row.a), row.same) << row.b << " " << row.a;
  }
  for (const std::string_view name :
       {"civil0.sv{", "civil0.sv|", "civil0.sv}", "civil0.sv~", "civil0.sv\x7f", "CIVIL0.SV^"}) {
    EXPECT_EQ(outputNameOf(name), OutputName::Other) << name;
  }
}

class ViewTest : public ::testing::Test {
 protected:
  // Nine bytes is an odd length on purpose for the word tests: the last two-byte record lies half
  // inside the file.
  void SetUp() override { files.put(std::string(name.text()), {1, 2, 3, 4, 5, 6, 7, 8, 9}); }
  // Counts reads from the file system's event log, so a test can prove that a call was refused
  // before it reached the file.
  int reads() const {
    int count = 0;
    for (const FileEvent& event : files.events()) {
      count += event.action == FileAction::Read ? 1 : 0;
    }
    return count;
  }
  // Dereferences the lookup unchecked, so the save must exist; SetUp puts it there before each
  // test.
  Bytes stored() const { return *files.contents(std::string(name.text())); }

  MemoryFileSystem files;
  SaveFileName name = kSaveName;
};

TEST_F(ViewTest, WordRecordsCountFromOneAndReadZerosPastTheEnd) {
  // The handle is a named local declared before the view, so it outlives the view built on it.
  OpenSave viewHandle = succeeded(openForWordView(files, name));
  const WordView view(viewHandle);
  struct Case {
    std::int32_t record;
    std::int16_t value;
  };
  // Record r starts at byte offset 2 * (r - 1). Record 4 takes offsets 6 and 7, giving 0x0807;
  // record 5 has only offset 8, so its high byte is zero. Reading past the end succeeds.
  for (const Case c :
       {Case{1, 0x0201}, Case{4, 0x0807}, Case{5, 9},  // the file ends inside the record
        Case{6, 0}, Case{1'000'000, 0}}) {
    const FileResult<std::int16_t> read = view.read(c.record);
    ASSERT_TRUE(read.ok()) << c.record;
    EXPECT_EQ(*read, c.value) << c.record;
  }
}

TEST_F(ViewTest, RecordsAndPositionsBelowOneAreRefusedWithoutReading) {
  OpenSave wordsHandle = succeeded(openForWordView(files, name));
  const WordView words(wordsHandle);
  OpenSave bytesHandle = succeeded(openForByteView(files, name, Access::ReadWrite));
  const ByteView bytes(bytesHandle);
  std::array<std::uint8_t, 12> buffer{};
  for (const std::int32_t bad : {0, -1, -32768}) {
    EXPECT_TRUE(failsWith(words.read(bad), ErrorNumber::BadRecordNumber)) << bad;
    EXPECT_TRUE(failsWith(bytes.read(bad, buffer), ErrorNumber::BadRecordNumber)) << bad;
    EXPECT_TRUE(failsWith(bytes.write(bad, buffer), ErrorNumber::BadRecordNumber)) << bad;
  }
  // The refusals must come from the number check itself, with no read logged; the unchanged size
  // below shows that no refused write extended the file.
  EXPECT_EQ(reads(), 0);
  EXPECT_EQ(stored().size(), 9U);
}

TEST_F(ViewTest, BytePositionOneIsTheFirstByteAndReadsFillWithZeros) {
  OpenSave viewHandle = succeeded(openForByteView(files, name, Access::ReadOnly));
  const ByteView view(viewHandle);
  std::array<std::uint8_t, 12> buffer{};
  // A nonzero fill proves that the trailing zeros are written by the read and not left over from
  // initialisation.
  buffer.fill(0xEE);
  ASSERT_TRUE(view.read(1, buffer).ok());
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  ASSERT_TRUE(view.read(100, buffer).ok());
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 12>{}));
}

TEST_F(ViewTest, WritesPastTheEndExtendTheFile) {
  OpenSave viewHandle = succeeded(openForByteView(files, name, Access::ReadWrite));
  const ByteView view(viewHandle);
  const std::array<std::uint8_t, 3> bytes{0xA, 0xB, 0xC};
  // Position 12 is offset 11. The file ended at offset 8, so offsets 9 and 10 become zeros and the
  // length grows from 9 to 14; the later write at position 2 changes bytes in place.
  ASSERT_TRUE(view.write(12, bytes).ok());
  EXPECT_EQ(stored(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0xA, 0xB, 0xC}));
  ASSERT_TRUE(view.write(2, bytes).ok());
  EXPECT_EQ(stored(), (Bytes{1, 0xA, 0xB, 0xC, 5, 6, 7, 8, 9, 0, 0, 0xA, 0xB, 0xC}));
}

TEST_F(ViewTest, FailuresOfTheFileLayerComeBackAsTheirNumbers) {
  // Occurrences are counted separately for each action, so the calls below must keep their order.
  // The first write takes 2 of 3 bytes without an error, and the view reports that as DiskFull. It
  // does not retry the remainder, since a retry would use up the second write's fault.
  files.inject({.action = FileAction::Write, .occurrence = 1, .error = std::nullopt, .taken = 2});
  files.inject({.action = FileAction::Write, .occurrence = 2, .error = ErrorNumber::DeviceFault});
  files.inject({.action = FileAction::Read, .occurrence = 1, .error = ErrorNumber::DeviceIoError});
  files.inject({.action = FileAction::Open, .occurrence = 2, .error = ErrorNumber::TooManyFiles});
  OpenSave viewHandle = succeeded(openForByteView(files, name, Access::ReadWrite));
  const ByteView view(viewHandle);
  const std::array<std::uint8_t, 3> bytes{0xA, 0xB, 0xC};
  EXPECT_TRUE(failsWith(view.write(1, bytes), ErrorNumber::DiskFull));  // only partly taken
  EXPECT_TRUE(failsWith(view.write(1, bytes), ErrorNumber::DeviceFault));
  std::array<std::uint8_t, 2> into{};
  EXPECT_TRUE(failsWith(view.read(1, into), ErrorNumber::DeviceIoError));
  // This is the second open; the first, which made the handle above, had to succeed.
  EXPECT_TRUE(failsWith(openForWordView(files, name), ErrorNumber::TooManyFiles));
}

TEST_F(ViewTest, OpensNeverCreateTheFile) {
  const SaveFileName other = SaveFileName::forSave(1);
  EXPECT_TRUE(failsWith(openForExistenceTest(files, other), ErrorNumber::FileNotFound));
  EXPECT_TRUE(failsWith(openForWordView(files, other), ErrorNumber::FileNotFound));
  EXPECT_TRUE(
      failsWith(openForByteView(files, other, Access::ReadWrite), ErrorNumber::FileNotFound));
  // A failed open, even one for writing, must leave no empty file behind.
  EXPECT_FALSE(files.contents(std::string(other.text())));
}

#ifdef TARNWICK_EXAMPLE_SAVE
// The sample that the README's quick start uses, made by the Python save builder, is the tests'
// own patchable save: the two builders cannot drift apart.
TEST(ExampleSave, IsTheTestsPatchableSave) {
  std::ifstream in(TARNWICK_EXAMPLE_SAVE, std::ios::binary);
  // Stream buffer iterators deliver every byte, whitespace included, and binary mode prevents
  // newline translation. A file that cannot be opened yields an empty vector, not an error.
  const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes, testing::TestSave::patchable().bytes());
}
#endif

}  // namespace
}  // namespace tarnwick
