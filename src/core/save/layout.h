#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "failure/error_number.h"
#include "failure/expected.h"
#include "save/word16.h"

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

// The first record of a slot's name: the product wraps to 16 bits, the sum does not, and one past
// 32767 is Overflow.
constexpr Expected<std::int16_t, ErrorNumber> firstNameRecord(std::int16_t playerSlot,
                                                              const NameTable& table) {
  const std::int16_t d = add16(playerSlot, -1);
  const std::int16_t p = multiply16(d, table.multiplier);
  const std::int32_t first = std::int32_t{p} + table.addend;  // exact: may pass 32767
  if (first > INT16_MAX) {
    return failWith(ErrorNumber::Overflow);
  }
  return static_cast<std::int16_t>(first);
}

// The record of character pair i of a name, wrapped to 16 bits and widened with its sign.
constexpr std::int32_t nameRecord(std::int16_t first, int pair) {
  return add16(first, static_cast<std::int16_t>(pair));
}

// Each slot's UnitTable holds 128 UnitRecords of 12 bytes.
inline constexpr std::int16_t kUnitTableBase = 9920;
inline constexpr std::int16_t kUnitTableStride = 1536;
inline constexpr std::size_t kUnitRecordSize = 12;
// Slots with a unit table of their own; any other slot would put the units elsewhere in the save.
inline constexpr std::int16_t kLastSlot = 14;

using UnitRecord = std::array<std::uint8_t, kUnitRecordSize>;

constexpr bool hasUnitTable(std::int16_t playerSlot) {
  return playerSlot >= 0 && playerSlot <= kLastSlot;
}

// The byte offset of a slot's unit table, in 16-bit arithmetic: from slot 15 on it wraps (slot 15
// gives -32576), which is why the tool reads units only where hasUnitTable.
constexpr std::int16_t unitTableOffset(std::int16_t playerSlot) {
  return add16(kUnitTableBase, multiply16(playerSlot, kUnitTableStride));
}

// Where unit `unit` of the table at `tableOffset` begins, as a ByteView numbers it, wrapped to 16
// bits.
constexpr std::int16_t unitPosition(std::int16_t tableOffset, int unit) {
  return add16(tableOffset,
               static_cast<std::int16_t>(1 + unit * static_cast<int>(kUnitRecordSize)));
}

// The player's slot as a save's bytes hold it, with bytes past the end read as 0, as WordView
// reads them.
constexpr std::int16_t playerSlotIn(std::span<const std::uint8_t> save) {
  const auto low = 2 * static_cast<std::size_t>(kPlayerSlotRecord - 1);
  const auto at = [save](std::size_t i) -> std::uint8_t { return i < save.size() ? save[i] : 0; };
  return decodeLittleEndian16(at(low), at(low + 1));
}

// The byte offset of the unit table that the tool acts on in this save, or -1 where its slot has
// none (the run then writes no unit).
constexpr std::int32_t unitTableOffsetIn(std::span<const std::uint8_t> save) {
  const std::int16_t playerSlot = playerSlotIn(save);
  return hasUnitTable(playerSlot) ? unitTableOffset(playerSlot) : -1;
}

inline constexpr std::size_t kUnitKindByte = 3;  // 0 is a settler
inline constexpr std::uint8_t kSettlerKind = 0;
// The two bytes that the duplication sets; the tool does not interpret them further.
inline constexpr std::size_t kDuplicatedByteA = 4;
inline constexpr std::size_t kDuplicatedByteB = 10;

}  // namespace tarnwick
