#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

using Bytes = std::vector<std::uint8_t>;
using Unit = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kUnitTable = 9920;
inline constexpr std::size_t kUnitStride = 1536;

// Unit 0 is a settler (byte 3 is 0); unit 1 is some other unit.
inline constexpr Unit kSettler{11, 22, 33, 0, 44, 55, 66, 77, 88, 99, 100, 111};
inline constexpr Unit kOtherUnit{1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};

inline std::size_t unitOffset(int slot, int unit) {
  return kUnitTable + kUnitStride * static_cast<std::size_t>(slot) +
         12 * static_cast<std::size_t>(unit);
}

// Where the other fields start: two words, then each player's names.
inline constexpr std::size_t kSlotOffset = 2;
inline constexpr std::size_t kYearOffset = 8;
inline std::size_t peopleOffset(int slot) {
  return 128 + 12 * static_cast<std::size_t>(slot);
}
inline std::size_t leaderOffset(int slot) {
  return 16 + 14 * static_cast<std::size_t>(slot);
}

// A save made up for the tests, with a few fields set and every other byte a filler pattern, so
// that a stray write shows.
class TestSave {
 public:
  explicit TestSave(std::size_t size = kUnitTable + 15 * kUnitStride) : bytes_(size) {
    for (std::size_t i = 0; i < size; ++i) {
      bytes_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
  }

  // The usual case's names, which tests that count the run's reads measure too.
  static constexpr std::string_view kPeople = "Veskari";
  static constexpr std::string_view kLeader = "Orla Brandt";

  // The usual case: slot 0, 3980 BCE, named people and leader, a settler as unit 0.
  static TestSave patchable(int slot = 0) {
    TestSave save;
    save.slot(static_cast<std::int16_t>(slot)).year(-3980);
    save.people(slot, kPeople).leader(slot, kLeader);
    save.unit(slot, 0, kSettler).unit(slot, 1, kOtherUnit);
    return save;
  }

  TestSave& word(std::size_t offset, std::int16_t value) {
    const auto raw = static_cast<std::uint16_t>(value);
    at(offset) = static_cast<std::uint8_t>(raw & 0xFF);
    at(offset + 1) = static_cast<std::uint8_t>(raw >> 8);
    return *this;
  }
  TestSave& slot(std::int16_t slot) { return word(kSlotOffset, slot); }
  TestSave& year(std::int16_t year) { return word(kYearOffset, year); }
  TestSave& people(int slot, std::string_view name) { return text(peopleOffset(slot), 12, name); }
  TestSave& leader(int slot, std::string_view name) { return text(leaderOffset(slot), 14, name); }
  TestSave& unit(int slot, int unit, const Unit& record) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      at(unitOffset(slot, unit) + i) = record[i];
    }
    return *this;
  }
  TestSave& resize(std::size_t size) {
    bytes_.resize(size);
    return *this;
  }

  // A name shorter than its field ends with a zero byte; the rest of the field keeps its filler.
  TestSave& text(std::size_t offset, std::size_t field, std::string_view name) {
    for (std::size_t i = 0; i < field; ++i) {
      if (i < name.size()) {
        at(offset + i) = static_cast<std::uint8_t>(name[i]);
      } else if (i == name.size()) {
        at(offset + i) = 0;
      }
    }
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }

 private:
  std::uint8_t& at(std::size_t offset) {
    if (offset >= bytes_.size()) {
      bytes_.resize(offset + 1, 0);
    }
    return bytes_[offset];
  }
  Bytes bytes_;
};

// What a patch makes of a save: unit 1 a copy of unit 0, with bytes 4 and 10 set in both.
inline Bytes patched(Bytes save, int slot) {
  const std::size_t unit0 = unitOffset(slot, 0);
  if (save.size() < unit0 + 24) {
    save.resize(unit0 + 24, 0);
  }
  std::copy_n(save.begin() + static_cast<std::ptrdiff_t>(unit0), 12,
              save.begin() + static_cast<std::ptrdiff_t>(unit0 + 12));
  save[unit0 + 4] = 3;
  save[unit0 + 10] = 1;
  save[unit0 + 12 + 4] = 3;
  save[unit0 + 12 + 10] = 0;
  return save;
}

inline std::string summaryOf(std::string_view year, std::string_view people,
                             std::string_view leader) {
  return "\r\nYear   > " + std::string(year) + "\r\nPeople >   " + std::string(people) +
         "\r\nLeader >   " + std::string(leader);
}

inline const std::string kPatchableSummary =
    summaryOf("  3980 BCE", TestSave::kPeople, TestSave::kLeader);

inline std::string reportLine(std::string_view message, std::string_view line,
                              std::string_view location) {
  return std::string(message) + " in line " + std::string(line) + "module TARNWICK at address " +
         std::string(location);
}

// A missing save: "      no file" on the opening line, two empty lines, the stop report.
inline const std::string kNoFileOutput =
    "\r\nYear   >       no file\r\n\r\n\r\n" + reportLine("STOP", "901 of ", "stopRun") + "\r\n";

// A failure before the summary: the report follows the open "Year   > " line.
inline std::string failureAfterOpening(std::string_view message, std::string_view line,
                                       std::string_view location) {
  return "\r\nYear   > \r\n" + reportLine(message, line, location) + "\r\n";
}

// A failure of the settler duplication: the report follows the ended leader line.
inline std::string failureAfterSummary(std::string_view message, std::string_view location) {
  return kPatchableSummary + "\r\n\r\n" + reportLine(message, "901 of ", location) + "\r\n";
}

}  // namespace tarnwick::testing
