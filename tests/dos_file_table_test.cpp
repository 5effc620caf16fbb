#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/file_table.h"

namespace tarnwick::dos {
namespace {

using Entry = std::array<std::uint8_t, kFileTableEntryBytes>;

struct Fields {
  std::uint16_t handles = 1;
  std::uint16_t information = 0x0002;  // a file on C:
  std::string_view name = "CIVIL0  SVE";
  std::uint32_t sector = 0x1234;
  std::uint8_t index = 5;
};

void putWord(Entry& entry, std::size_t at, std::uint16_t value) {
  entry.at(at) = static_cast<std::uint8_t>(value);
  entry.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// An entry as DOS lays it out, by the offsets in Ralf Brown's list: the same word of handles at
// 00h, device information at 05h, index at 1Fh and name at 20h in both; the directory sector a
// word at 1Dh in DOS 3.1 to 3.3x, a double word at 1Bh from DOS 4.0 on. Every other byte is
// filled with something, as a live entry's are.
Entry entryOf(FileTableLayout layout, const Fields& fields) {
  Entry entry{};
  for (std::size_t i = 0; i < entry.size(); ++i) {
    entry.at(i) = static_cast<std::uint8_t>(0xA0 + i);
  }
  putWord(entry, 0x00, fields.handles);
  putWord(entry, 0x05, fields.information);
  if (layout == FileTableLayout::Dos3) {
    putWord(entry, 0x1D, static_cast<std::uint16_t>(fields.sector));
  } else {
    putWord(entry, 0x1B, static_cast<std::uint16_t>(fields.sector));
    putWord(entry, 0x1D, static_cast<std::uint16_t>(fields.sector >> 16));
  }
  entry.at(0x1F) = fields.index;
  for (std::size_t i = 0; i < 11; ++i) {
    entry.at(0x20 + i) = static_cast<std::uint8_t>(fields.name.at(i));
  }
  return entry;
}

std::optional<FileTableIdentity> identityOf(FileTableLayout layout, const Fields& fields) {
  return fileTableIdentity(entryOf(layout, fields), layout);
}

constexpr std::array kLayouts{FileTableLayout::Dos3, FileTableLayout::Dos4};

TEST(DosFileTable, EachLayoutIsReadAtItsOwnOffsets) {
  for (const FileTableLayout layout : kLayouts) {
    const std::optional<FileTableIdentity> read =
        identityOf(layout, {.information = 0x0043, .sector = 0xBEEF, .index = 9});
    ASSERT_TRUE(read) << static_cast<int>(layout);
    EXPECT_EQ(read->drive, 3);  // D:, with bit 6 (not written to) left out
    EXPECT_EQ(std::string_view(read->name.data(), read->name.size()), "CIVIL0  SVE");
    EXPECT_EQ(read->directorySector, 0xBEEFu);
    EXPECT_EQ(read->directoryIndex, 9);
  }
  // Only from DOS 4.0 on is the sector wider than a word.
  EXPECT_EQ(identityOf(FileTableLayout::Dos4, {.sector = 0x00031234})->directorySector,
            0x00031234u);
}

TEST(DosFileTable, SameFileExactlyWhenDriveNameAndDirectoryEntryAgree) {
  const Fields save;
  struct Other {
    const char* what;
    Fields fields;
  };
  const std::vector<Other> others{
      {"another drive", {.information = 0x0003}},
      {"another name", {.name = "CIVIL1  SVE"}},
      {"another extension", {.name = "CIVIL0  SVF"}},
      {"another directory sector", {.sector = 0x1235}},
      {"another index in the sector", {.index = 6}},
  };
  for (const FileTableLayout layout : kLayouts) {
    EXPECT_EQ(identityOf(layout, save), identityOf(layout, save));
    for (const Other& other : others) {
      ASSERT_TRUE(identityOf(layout, other.fields)) << other.what;
      EXPECT_NE(identityOf(layout, save), identityOf(layout, other.fields)) << other.what;
    }
  }
  // The sector's high word counts from DOS 4.0 on.
  EXPECT_NE(identityOf(FileTableLayout::Dos4, save),
            identityOf(FileTableLayout::Dos4, {.sector = 0x00011234}));
}

TEST(DosFileTable, TwoHandlesOnOneFileAgreeWhateverElseTheirEntriesHold) {
  for (const FileTableLayout layout : kLayouts) {
    Entry first = entryOf(layout, {});
    Entry second = entryOf(layout, {.handles = 2});
    // Open mode, attribute, driver, cluster, time, date, size and position differ between two
    // opens of one file; in DOS 3.x the word at 1Bh is the cluster that the handle last reached.
    for (std::size_t at = 0x02; at < (layout == FileTableLayout::Dos3 ? 0x1D : 0x1B); ++at) {
      if (at != 0x05 && at != 0x06) {
        second.at(at) = static_cast<std::uint8_t>(first.at(at) ^ 0x5A);
      }
    }
    EXPECT_EQ(fileTableIdentity(first, layout), fileTableIdentity(second, layout))
        << static_cast<int>(layout);
  }
}

TEST(DosFileTable, NoIdentityWhereTheEntryIsNoRealLocalFile) {
  const std::vector<std::pair<const char*, Fields>> cases{
      {"no handle refers to it", {.handles = 0}},
      {"in use by nobody (DOS 4.0+)", {.handles = 0xFFFF}},
      {"a character device", {.information = 0x00D3}},
      {"a network redirector's file", {.information = 0x8002}},
      {"directory sector 0", {.sector = 0}},
      {"a control byte in the name", {.name = "CIVIL0\tSVE "}},
      // What DOSBox's 1216h fills in: device information 40h | drive, the name, and nothing
      // in the directory fields.
      {"DOSBox's stand-in", {.information = 0x0042, .sector = 0, .index = 0}},
  };
  for (const FileTableLayout layout : kLayouts) {
    EXPECT_TRUE(identityOf(layout, {}));
    for (const auto& [what, fields] : cases) {
      EXPECT_FALSE(identityOf(layout, fields)) << what << ", layout " << static_cast<int>(layout);
    }
  }
}

TEST(DosFileTable, LayoutByDosVersion) {
  const std::vector<std::pair<std::pair<int, int>, std::optional<FileTableLayout>>> versions{
      {{2, 11}, std::nullopt},          {{3, 0}, std::nullopt},  // a layout of its own
      {{3, 10}, FileTableLayout::Dos3}, {{3, 30}, FileTableLayout::Dos3},
      {{3, 31}, FileTableLayout::Dos3},  // Compaq DOS, DR DOS 5 and 6
      {{4, 0}, FileTableLayout::Dos4},  {{5, 0}, FileTableLayout::Dos4},
      {{6, 22}, FileTableLayout::Dos4}, {{7, 10}, FileTableLayout::Dos4},
      {{10, 0}, std::nullopt},   // OS/2 1.x
      {{20, 30}, std::nullopt},  // OS/2 2.x and later
  };
  for (const auto& [version, layout] : versions) {
    EXPECT_EQ(fileTableLayoutFor(static_cast<std::uint8_t>(version.first),
                                 static_cast<std::uint8_t>(version.second)),
              layout)
        << version.first << "." << version.second;
  }
}

TEST(DosFileTable, FcbNames) {
  const auto fcb = [](std::string_view name) {
    const FcbName converted = fcbNameOf(name);
    return std::string(converted.data(), converted.size());
  };
  EXPECT_EQ(fcb("civil0.sve"), "CIVIL0  SVE");
  EXPECT_EQ(fcb("Civil0.Sve"), "CIVIL0  SVE");
  EXPECT_EQ(fcb("README"), "README     ");
  EXPECT_EQ(fcb("a.b"), "A       B  ");
}

// --- what standard output's hold compares ---

// Only an output file of the save's name is held, and as its drive and directory entry: two
// entries name one file exactly when those agree.
TEST(DosFileTable, OnlyAnOutputOfTheSavesNameIsHeldAndByItsDirectoryEntry) {
  const FcbName saveName = fcbNameOf("civil0.sve");
  const FileTableIdentity save = *identityOf(FileTableLayout::Dos4, {});
  EXPECT_FALSE(heldOutput(std::nullopt, saveName));
  EXPECT_FALSE(heldOutput(*identityOf(FileTableLayout::Dos4, {.name = "OUT     TXT"}), saveName));
  ASSERT_TRUE(heldOutput(save, saveName));
  EXPECT_EQ(*heldOutput(save, saveName), identityOf(save));
  // The last two: the sector and the index summing as the save's (1234h + 5), and the sector's
  // high word (DOS 4.0 on).
  for (const Fields& other :
       {Fields{.information = 0x0003}, Fields{.sector = 0x1235}, Fields{.index = 6},
        Fields{.sector = 0x1233, .index = 6}, Fields{.sector = 0x11234}}) {
    EXPECT_NE(identityOf(*identityOf(FileTableLayout::Dos4, other)), identityOf(save));
  }
}

}  // namespace
}  // namespace tarnwick::dos
