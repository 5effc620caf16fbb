#include <gtest/gtest.h>

#include "platform/memory/memory_file_system.h"
#include "save/save_file_name.h"
#include "save/views.h"
#include "save/word16.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Word16, WrapsAtBothEnds) {
  struct Case {
    std::int32_t value;
    std::int16_t wrapped;
  };
  for (const Case c : {Case{32767, 32767}, Case{32768, -32768}, Case{-32769, 32767}, Case{65536, 0},
                       Case{9920 + 15 * 1536, -32576}, Case{-1, -1}}) {
    EXPECT_EQ(wrap16(c.value), c.wrapped) << c.value;
  }
  EXPECT_EQ(add16(32767, 1), -32768);
  EXPECT_EQ(multiply16(-32768, -1), -32768);
}

TEST(Word16, DecodesLittleEndianSigned) {
  EXPECT_EQ(decodeLittleEndian16(0x74, 0xF0), -3980);
  EXPECT_EQ(decodeLittleEndian16(0xFF, 0x7F), 32767);
  EXPECT_EQ(decodeLittleEndian16(0x00, 0x80), -32768);
  EXPECT_EQ(decodeLittleEndian16(0xFF, 0xFF), -1);
  EXPECT_EQ(lowByte(-3980), 0x74);
  EXPECT_EQ(highByte(-3980), 0xF0);
}

TEST(SaveFileName, IsCivilDigitSve) {
  EXPECT_EQ(SaveFileName::forSave(0).text(), "civil0.sve");
  EXPECT_EQ(SaveFileName::forSave(7).text(), "civil7.sve");
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { files.put(name.text(), {1, 2, 3, 4, 5, 6, 7, 8, 9}); }
  int reads() const {
    int count = 0;
    for (const FileEvent& event : files.events()) {
      count += event.action == FileAction::Read ? 1 : 0;
    }
    return count;
  }

  MemoryFileSystem files;
  SaveFileName name = SaveFileName::forSave(0);
};

TEST_F(ViewTest, WordRecordsCountFromOneAndReadZerosPastTheEnd) {
  WordView view = WordView::open(files, name);
  EXPECT_EQ(view.read(1), 0x0201);
  EXPECT_EQ(view.read(4), 0x0807);
  EXPECT_EQ(view.read(5), 9);  // the file ends inside the record
  EXPECT_EQ(view.read(6), 0);
  EXPECT_EQ(view.read(1'000'000), 0);
}

TEST_F(ViewTest, RecordsAndPositionsBelowOneAreRefusedWithoutReading) {
  WordView words = WordView::open(files, name);
  ByteView bytes = ByteView::openWriting(files, name);
  std::array<std::uint8_t, 12> buffer{};
  for (const std::int32_t bad : {0, -1, -32768}) {
    try {
      words.read(bad);
      ADD_FAILURE() << "read of record " << bad;
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::BadRecordNumber);
    }
    EXPECT_THROW(bytes.read(bad, buffer), RunError);
    EXPECT_THROW(bytes.write(bad, buffer), RunError);
  }
  EXPECT_EQ(reads(), 0);
  EXPECT_EQ(files.contents(name.text())->size(), 9U);
}

TEST_F(ViewTest, BytePositionOneIsTheFirstByteAndReadsFillWithZeros) {
  ByteView view = ByteView::openReading(files, name);
  std::array<std::uint8_t, 12> buffer{};
  buffer.fill(0xEE);
  view.read(1, buffer);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  view.read(100, buffer);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 12>{}));
}

TEST_F(ViewTest, WritesPastTheEndExtendTheFile) {
  ByteView view = ByteView::openWriting(files, name);
  const std::array<std::uint8_t, 3> bytes{0xA, 0xB, 0xC};
  view.write(12, bytes);
  EXPECT_EQ(*files.contents(name.text()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0xA, 0xB, 0xC}));
  view.write(2, bytes);
  EXPECT_EQ(*files.contents(name.text()),
            (Bytes{1, 0xA, 0xB, 0xC, 5, 6, 7, 8, 9, 0, 0, 0xA, 0xB, 0xC}));
}

TEST_F(ViewTest, AWriteOnlyPartlyTakenIsDiskFull) {
  files.inject({FileAction::Write, 1, std::nullopt, true, 2});
  ByteView view = ByteView::openWriting(files, name);
  const std::array<std::uint8_t, 3> bytes{0xA, 0xB, 0xC};
  try {
    view.write(1, bytes);
    FAIL() << "a short write passed";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::DiskFull);
  }
}

TEST_F(ViewTest, ExistenceTestCountsAnUnlistedOpenFailureAsFileNotFound) {
  struct Case {
    FileFault fault;
    ErrorNumber expected{};
  };
  for (const Case& c : {
           Case{{FileAction::Open, 1, ErrorNumber::PathFileAccessError, false},
                ErrorNumber::FileNotFound},
           Case{{FileAction::Open, 2, ErrorNumber::PathFileAccessError, true},
                ErrorNumber::PathFileAccessError},
           Case{{FileAction::Open, 3, ErrorNumber::TooManyFiles, true}, ErrorNumber::TooManyFiles},
       }) {
    files.inject(c.fault);
    try {
      openForExistenceTest(files, name);
      ADD_FAILURE() << "open " << c.fault.occurrence << " passed";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.expected) << "open " << c.fault.occurrence;
    }
  }
  // A view's open keeps the platform's number.
  files.inject({FileAction::Open, 4, ErrorNumber::PathFileAccessError, false});
  try {
    WordView::open(files, name);
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::PathFileAccessError);
  }
}

TEST_F(ViewTest, OpensNeverCreateTheFile) {
  const SaveFileName other = SaveFileName::forSave(1);
  EXPECT_THROW(openForExistenceTest(files, other), RunError);
  EXPECT_THROW(WordView::open(files, other), RunError);
  EXPECT_THROW(ByteView::openWriting(files, other), RunError);
  EXPECT_FALSE(files.contents(other.text()));
}

}  // namespace
}  // namespace tarnwick
