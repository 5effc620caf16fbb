#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// The Unicode character that code page 437, the save format's own character set, shows for a byte.
// Bytes 32 to 126 are themselves; the control bytes show as their glyphs, so no byte can act as a
// terminal control.
char32_t glyphOf(std::uint8_t byte);

// The bytes as glyphs, encoded as UTF-8, for output to a terminal.
std::string glyphsAsUtf8(std::string_view bytes);

}  // namespace tarnwick
