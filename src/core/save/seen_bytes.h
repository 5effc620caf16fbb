#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "save/layout.h"

namespace tarnwick {

// A run of the save's bytes as the run read them and acted on them, kept so that the run can tell
// before it writes whether the file still holds them.
struct SeenBytes {
  static constexpr std::size_t kCapacity = 2 * kUnitRecordSize;  // the two unit records

  std::int32_t position = 1;  // as a ByteView numbers the first byte
  std::size_t count = 0;
  std::array<std::uint8_t, kCapacity> bytes{};

  // From the first byte of WordView record `record` on.
  static constexpr SeenBytes fromRecord(std::int32_t record) {
    SeenBytes seen;
    seen.position = 2 * (record - 1) + 1;
    return seen;
  }

  constexpr void add(std::uint8_t byte) {
    if (count < bytes.size()) {
      bytes[count++] = byte;
    }
  }
  std::span<const std::uint8_t> held() const { return std::span(bytes).first(count); }
};

// What the summary read and showed of the save, and so what the settler duplication acts on:
// the player's slot, the year and both names up to the zero that ends each.
struct ShownBytes {
  static constexpr std::size_t kRuns = 4;

  SeenBytes slot;
  SeenBytes year;
  SeenBytes people;
  SeenBytes leader;

  // Every run, in the order that the check before the first write re-reads them: the names first,
  // so that the slot and the year, which decide the patch, are read after them (checkUnchanged
  // says why).
  constexpr std::array<const SeenBytes*, kRuns> inCheckOrder() const {
    return {&people, &leader, &slot, &year};
  }
};
// A run added to ShownBytes goes into inCheckOrder too, or the check would leave it out.
static_assert(sizeof(ShownBytes) == ShownBytes::kRuns * sizeof(SeenBytes));

}  // namespace tarnwick
