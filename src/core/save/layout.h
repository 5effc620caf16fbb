#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Where the fields that the tool touches lie in a save. Everything else in the file is left alone.

inline constexpr std::int32_t kPlayerSlotRecord = 2;  // bytes 2 to 3
inline constexpr std::int32_t kGameYearRecord = 5;    // bytes 8 to 9

// A per-slot name table seen through WordView: with d = slot - 1 in 16 bits, the first record is
// d * multiplier + addend, which is stride/2 * slot + the table's first record.
struct NameTable {
  std::int16_t multiplier;
  std::int16_t addend;
  int records;
};

inline constexpr NameTable PeopleNameTable{6, 71, 6};  // 12 bytes a slot from byte 128
inline constexpr NameTable LeaderNameTable{7, 16, 7};  // 14 bytes a slot from byte 16

// Each slot's UnitTable holds 128 UnitRecords of 12 bytes.
inline constexpr std::int16_t kUnitTableBase = 9920;
inline constexpr std::int16_t kUnitTableStride = 1536;
inline constexpr std::size_t kUnitRecordSize = 12;
// Slots with a unit table of their own; any other slot would put the units elsewhere in the save.
inline constexpr std::int16_t kLastSlot = 14;

using UnitRecord = std::array<std::uint8_t, kUnitRecordSize>;

inline constexpr std::size_t kUnitKindByte = 3;  // 0 is a settler
inline constexpr std::uint8_t kSettlerKind = 0;
// The two bytes that the duplication sets; the tool does not interpret them further.
inline constexpr std::size_t kDuplicatedByteA = 4;
inline constexpr std::size_t kDuplicatedByteB = 10;

}  // namespace tarnwick
