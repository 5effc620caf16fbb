#include <gtest/gtest.h>

#include <set>

#include "platform/code_page_437.h"

namespace tarnwick {
namespace {

TEST(CodePage437, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> glyphs;
  for (int byte = 1; byte < 256; ++byte) {
    glyphs.insert(glyphOf(static_cast<std::uint8_t>(byte)));
  }
  EXPECT_EQ(glyphs.size(), 255U);
  EXPECT_EQ(glyphOf(0), U' ');  // never part of a name, but blank as on the original screen
  EXPECT_EQ(glyphsAsUtf8("Az~ "), "Az~ ");
  EXPECT_EQ(glyphsAsUtf8("\x07\x1b\x7f\xc8\x9b\xff\x01"),
            "\u2022\u2190\u2302\u255a\u00a2\u00a0\u263a");
}

}  // namespace
}  // namespace tarnwick
