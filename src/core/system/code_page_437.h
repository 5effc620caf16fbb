#pragma once

#include <cstdint>

namespace tarnwick {

// The Unicode character that code page 437, the save format's own character set, shows for a byte.
// Bytes 32 to 126 are themselves; the control bytes show as their glyphs, so no byte can act as a
// terminal control.
char32_t glyphOf(std::uint8_t byte);

}  // namespace tarnwick
