#include <gtest/gtest.h>

#include <set>

#include "system/code_page_437.h"

namespace tarnwick {
namespace {

TEST(CodePage437, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> glyphs;
  for (int byte = 1; byte < 256; ++byte) {
    glyphs.insert(glyphOf(static_cast<std::uint8_t>(byte)));
  }
  EXPECT_EQ(glyphs.size(), 255U);
  EXPECT_EQ(glyphOf(0), U' ');  // never part of a name, but blank as on the original screen
}

}  // namespace
}  // namespace tarnwick
