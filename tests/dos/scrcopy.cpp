// SCRCOPY.COM FILE: copies the active text page and the BIOS cursor to FILE, so that a test can
// see what a program left on the screen. FILE holds a first line "columns rows row column ticks
// keys int1Bh int23h int24h" (decimal: the cursor's row and column from 0, the BIOS clock's ticks
// since midnight, the keys waiting in the BIOS keyboard buffer, three interrupt vectors), then one
// line of `columns` character bytes per screen row, each line ending in CR LF. Exit status 0, or 1
// when FILE cannot be written.
#include <array>
#include <cstdint>
#include <string_view>

#include "dos/calls.h"
#include "tests/dos/helper_file.h"
#include "tests/dos/helper_tail.h"

namespace {

namespace dos = tarnwick::dos;
using tarnwick::dos_test::createFile;
using tarnwick::dos_test::putDecimal;

// One screen row and its line end; 132 columns is the widest text mode a BIOS offers.
std::array<char, 134> line;

}  // namespace

extern "C" int dosMain(const char* tail, unsigned length) {
  std::string_view rest(tail, length);
  const std::string_view name = tarnwick::dos_test::nextWord(rest);
  const dos::FarMemory bios(dos::kBiosDataSegment);
  const dos::FarMemory screen(dos::kColourTextSegment);
  const std::uint16_t columns = bios.read16(dos::kBiosColumns);
  const std::uint8_t lastRow = bios.read8(dos::kBiosLastRow);
  const std::uint16_t rows = lastRow == 0 ? 25 : static_cast<std::uint16_t>(lastRow + 1);
  const std::uint16_t pageStart = bios.read16(dos::kBiosPageOffset);
  const std::uint8_t page = bios.read8(dos::kBiosActivePage);
  const std::uint16_t cursor =
      bios.read16(static_cast<std::uint16_t>(dos::kBiosCursorPage0 + 2 * page));
  if (columns == 0 || columns + 2u > line.size()) {
    return 1;
  }

  const dos::Result file = createFile(name);
  if (file.failed) {
    return 1;
  }
  std::size_t size = 0;
  size += putDecimal(line.data() + size, columns);
  line[size++] = ' ';
  size += putDecimal(line.data() + size, rows);
  line[size++] = ' ';
  size += putDecimal(line.data() + size, cursor >> 8);
  line[size++] = ' ';
  size += putDecimal(line.data() + size, cursor & 0xFFu);
  line[size++] = ' ';
  size += putDecimal(line.data() + size, bios.read32(dos::kBiosTimerTicks));
  line[size++] = ' ';
  const std::uint16_t head = bios.read16(dos::kBiosKeyboardHead);
  const std::uint16_t keysTail = bios.read16(dos::kBiosKeyboardTail);
  const std::uint16_t bufferBytes = dos::kBiosKeyboardBufferEnd - dos::kBiosKeyboardBuffer;
  size += putDecimal(line.data() + size, ((keysTail + bufferBytes - head) % bufferBytes) / 2u);
  // The vectors that the tool hooks for its run, each as segment * 65536 + offset.
  const dos::FarMemory vectors(0);
  for (const unsigned vector : {0x1Bu, 0x23u, 0x24u}) {
    line[size++] = ' ';
    size += putDecimal(line.data() + size, vectors.read32(static_cast<std::uint16_t>(4 * vector)));
  }
  line[size++] = '\r';
  line[size++] = '\n';
  bool ok = !dos::writeFile(file.value, line.data(), static_cast<std::uint16_t>(size)).failed;
  for (std::uint16_t row = 0; row < rows && ok; ++row) {
    for (std::uint16_t column = 0; column < columns; ++column) {
      const auto cell = static_cast<std::uint16_t>(pageStart + 2 * (row * columns + column));
      line[column] = static_cast<char>(screen.read8(cell));
    }
    line[columns] = '\r';
    line[columns + 1u] = '\n';
    const auto count = static_cast<std::uint16_t>(columns + 2u);
    const dos::Result written = dos::writeFile(file.value, line.data(), count);
    ok = !written.failed && written.value == count;
  }
  ok = !dos::closeFile(file.value).failed && ok;
  return ok ? 0 : 1;
}
