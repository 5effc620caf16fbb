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

constexpr std::uint16_t kOnDriveC = 0x0002;

struct Fields {
  std::uint16_t handles = 1;
  std::uint16_t information = kOnDriveC;  // a file on C:
  std::string_view name = "CIVIL0  SVE";
};

void putWord(Entry& entry, std::size_t at, std::uint16_t value) {
  entry.at(at) = static_cast<std::uint8_t>(value);
  entry.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// An entry as DOS lays it out, by the offsets in Ralf Brown's list: the word of handles at 00h and
// the device information at 05h in every layout, the name at 21h in DOS 3.0 and at 20h from 3.10
// on. Every other byte is filled with something, as a live entry's are.
Entry entryOf(std::size_t nameOffset, const Fields& fields) {
  Entry entry{};
  for (std::size_t i = 0; i < entry.size(); ++i) {
    entry.at(i) = static_cast<std::uint8_t>(0xA0 + i);
  }
  putWord(entry, 0x00, fields.handles);
  putWord(entry, 0x05, fields.information);
  for (std::size_t i = 0; i < kFcbNameBytes; ++i) {
    entry.at(nameOffset + i) = static_cast<std::uint8_t>(fields.name.at(i));
  }
  return entry;
}

OutputName nameIn(std::size_t nameOffset, const Fields& fields,
                  std::uint16_t information = kOnDriveC) {
  return fileTableOutputName(entryOf(nameOffset, fields), nameOffset, information);
}

constexpr std::array<std::size_t, 2> kNameOffsets{0x20, 0x21};

TEST(DosFileTable, TheNameIsReadAtItsLayoutsOffset) {
  for (const std::size_t at : kNameOffsets) {
    EXPECT_EQ(nameIn(at, {}), OutputName::Save) << at;
    EXPECT_EQ(nameIn(at, {.name = "OUT     TXT"}), OutputName::Other) << at;
    // Read a byte off, the name is another: the layouts cannot be swapped unseen.
    const std::size_t other = at == 0x20 ? 0x21 : 0x20;
    EXPECT_NE(fileTableOutputName(entryOf(at, {}), other, kOnDriveC), OutputName::Save) << at;
  }
}

// The save's name in any letter case is the save; a name that differs anywhere in its 11 bytes is
// another file.
TEST(DosFileTable, OnlyTheSavesNameIsTheSave) {
  const std::vector<std::pair<std::string_view, OutputName>> names{
      {"CIVIL0  SVE", OutputName::Save},  {"civil0  sve", OutputName::Save},
      {"Civil0  Sve", OutputName::Save},  {"CIVIL1  SVE", OutputName::Other},
      {"CIVIL0  SVF", OutputName::Other}, {"CIVIL0  SV ", OutputName::Other},
      {"CIVIL0     ", OutputName::Other}, {"CIVIL0S VE ", OutputName::Other},
      {"CIVIL   SVE", OutputName::Other}, {"XCIVIL0 SVE", OutputName::Other},
  };
  for (const std::size_t at : kNameOffsets) {
    for (const auto& [name, wanted] : names) {
      EXPECT_EQ(nameIn(at, {.name = name}), wanted) << name << " at " << at;
    }
  }
}

TEST(DosFileTable, TwoHandlesOnOneFileAgreeWhateverElseTheirEntriesHold) {
  for (const std::size_t at : kNameOffsets) {
    Entry second = entryOf(at, {.handles = 2});
    // Open mode, attribute, driver, cluster, time, date, size, position and directory entry: none
    // of them is read.
    for (std::size_t i = 0x02; i < at; ++i) {
      if (i != 0x05 && i != 0x06) {
        second.at(i) = static_cast<std::uint8_t>(second.at(i) ^ 0x5A);
      }
    }
    EXPECT_EQ(fileTableOutputName(second, at, kOnDriveC), OutputName::Save) << at;
  }
}

TEST(DosFileTable, NoNameWhereTheEntryIsNotPlausiblyTheHandlesFile) {
  const std::vector<std::pair<const char*, Fields>> cases{
      {"no handle refers to it", {.handles = 0}},
      {"in use by nobody (DOS 4.0+)", {.handles = 0xFFFF}},
      {"a character device", {.information = 0x00D3}},
      {"another drive than the handle's", {.information = 0x0003}},
      {"a control byte in the name", {.name = "CIVIL0\tSVE "}},
      {"the highest control byte in the name", {.name = "CIVIL0\x1fSVE "}},
      {"a blank name", {.name = "           "}},
      {"a name that starts with a blank", {.name = " CIVIL0 SVE"}},
  };
  for (const std::size_t at : kNameOffsets) {
    for (const auto& [what, fields] : cases) {
      EXPECT_EQ(nameIn(at, fields), OutputName::Unknown) << what << ", name at " << at;
    }
  }
}

// A network redirector's entry may carry a name left from an earlier file: only the save's name
// is believed there, as then a report is lost, never the save.
TEST(DosFileTable, ARedirectorsEntryIsBelievedOnlyWhenItNamesTheSave) {
  constexpr std::uint16_t kRemote = 0x8002;
  EXPECT_EQ(nameIn(0x20, {.information = kRemote}, kRemote), OutputName::Save);
  EXPECT_EQ(nameIn(0x20, {.information = kRemote, .name = "OUT     TXT"}, kRemote),
            OutputName::Unknown);
}

// What DOSBox's 1216h fills in from its own file record: the count of handles as a byte, device
// information 40h | drive, the name, and nothing in the directory fields.
TEST(DosFileTable, DOSBoxsStandInEntryGivesTheName) {
  Entry entry = entryOf(0x20, {.handles = 1, .information = 0x0042});
  for (std::size_t i = 0x07; i < 0x20; ++i) {
    entry.at(i) = 0;
  }
  EXPECT_EQ(fileTableOutputName(entry, 0x20, 0x0002), OutputName::Save);
  EXPECT_EQ(fileTableOutputName(entryOf(0x20, {.information = 0x0042, .name = "OUT     TXT"}), 0x20,
                                0x0042),
            OutputName::Other);
}

TEST(DosFileTable, NameOffsetByDosVersion) {
  const std::vector<std::pair<std::pair<int, int>, std::optional<std::size_t>>> versions{
      {{2, 11}, std::nullopt},  {{3, 0}, 0x21},          {{3, 10}, 0x20},
      {{3, 30}, 0x20},          {{3, 31}, 0x20},  // Compaq DOS, DR DOS 5 and 6
      {{4, 0}, 0x20},           {{5, 0}, 0x20},          {{6, 22}, 0x20},
      {{7, 10}, 0x20},          {{10, 0}, std::nullopt},  // OS/2 1.x
      {{20, 30}, std::nullopt},                           // OS/2 2.x and later
  };
  for (const auto& [version, offset] : versions) {
    EXPECT_EQ(fileTableNameOffset(static_cast<std::uint8_t>(version.first),
                                  static_cast<std::uint8_t>(version.second)),
              offset)
        << version.first << "." << version.second;
  }
}

TEST(DosFileTable, PlainNames) {
  const auto plain = [](std::string_view fcb) {
    FcbName name{};
    std::copy_n(fcb.begin(), name.size(), name.begin());
    return std::string(PlainName(name).text());
  };
  EXPECT_EQ(plain("CIVIL0  SVE"), "CIVIL0.SVE");
  EXPECT_EQ(plain("README     "), "README");
  EXPECT_EQ(plain("A       B  "), "A.B");
  EXPECT_EQ(plain("ABCDEFGHIJK"), "ABCDEFGH.IJK");
}

}  // namespace
}  // namespace tarnwick::dos
