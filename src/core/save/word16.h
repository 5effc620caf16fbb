#pragma once

#include <cstdint>

namespace tarnwick {

// The save format's arithmetic is signed 16-bit two's complement that wraps without notice. All of
// it goes through wrap16, so each place where a value can wrap is visible.
constexpr std::int16_t wrap16(std::int32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value)));
}

constexpr std::int16_t add16(std::int16_t a, std::int16_t b) {
  return wrap16(std::int32_t{a} + std::int32_t{b});
}

constexpr std::int16_t multiply16(std::int16_t a, std::int16_t b) {
  return wrap16(std::int32_t{a} * std::int32_t{b});
}

constexpr std::int16_t decodeLittleEndian16(std::uint8_t low, std::uint8_t high) {
  return wrap16(std::int32_t{low} | (std::int32_t{high} << 8));
}

constexpr std::uint8_t lowByte(std::int16_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFFU);
}

constexpr std::uint8_t highByte(std::int16_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
}

}  // namespace tarnwick
