// TARNWICK.COM for now: a small program that proves the DOS toolchain and gives the DOSBox
// harness something to drive. It uses what the real tool will need from the build: a class
// with virtual functions, a static object built at start-up, std::array and std::string_view,
// and the DOS and BIOS calls of dos_calls.h. The command tail picks what it does:
//   (nothing)  one line on standard output, exit status 0
//   /E n       the same line, exit status n (0 to 255)
//   /S         the line, then bytes 1 to 31 and 128 to 131 as screen glyphs through the BIOS,
//              and the cursor moved to column 57
//   /K         pauses 3 clock ticks, flushes the keyboard, waits for one key and prints its
//              code (both bytes of an extended key)
//   /I         prints the IOCTL 4400h device words of handles 0 and 1
//   /O NAME    opens NAME read-only, then read-write, and prints each result
//   /W NAME    opens NAME read-write and appends 1 KiB blocks until a write fails or falls
//              short, then prints the bytes taken and the last result
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/dos/dos_calls.h"

namespace {

namespace dos = tarnwick::dos;

class Output {
 public:
  virtual void write(std::string_view text) = 0;

 protected:
  ~Output() = default;
};

// Standard output, byte for byte, whatever it is redirected to.
class HandleOutput final : public Output {
 public:
  void write(std::string_view text) override {
    dos::writeFile(1, text.data(), static_cast<std::uint16_t>(text.size()));
  }
};

// The text screen through the BIOS: every byte is put at the cursor as its glyph, and the
// cursor moves on by one cell.
class ScreenOutput final : public Output {
 public:
  void write(std::string_view text) override {
    const dos::VideoMode mode = dos::videoMode();
    for (const char c : text) {
      dos::CursorPosition at = dos::cursorPosition(mode.page);
      dos::writeCharacter(mode.page, static_cast<std::uint8_t>(c), 1);
      at.column = static_cast<std::uint8_t>(at.column + 1);
      dos::setCursorPosition(mode.page, at);
    }
  }
};

// INT 21h 30h, read once before dosMain runs: a value the compiler cannot fold, so the line
// printed shows that static objects were built.
class DosVersion {
 public:
  DosVersion() {
    std::uint16_t ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "memory");
    major_ = static_cast<std::uint8_t>(ax);
    minor_ = static_cast<std::uint8_t>(ax >> 8);
  }
  std::uint8_t major() const { return major_; }
  std::uint8_t minor() const { return minor_; }

 private:
  std::uint8_t major_ = 0;
  std::uint8_t minor_ = 0;
};

DosVersion dosVersion;

constexpr std::array<char, 16> kHexDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

void writeHex(Output& out, std::uint16_t value, int digits) {
  std::array<char, 4> text{};
  for (int i = 0; i < digits; ++i) {
    text[static_cast<std::size_t>(i)] = kHexDigits[(value >> (4 * (digits - 1 - i))) & 0xFu];
  }
  out.write(std::string_view(text.data(), static_cast<std::size_t>(digits)));
}

void writeDecimal(Output& out, unsigned value) {
  std::array<char, 5> text{};
  std::size_t start = text.size();
  do {
    text[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && start > 0);
  out.write(std::string_view(text.data() + start, text.size() - start));
}

// "ok" and the value, or "e" and the DOS error code, in hexadecimal.
void writeResult(Output& out, dos::Result result) {
  out.write(result.failed ? "e" : "ok ");
  writeHex(out, result.value, 4);
}

void writeBanner(Output& out) {
  out.write("tarnwick DOS build, DOS ");
  writeDecimal(out, dosVersion.major());
  out.write(".");
  writeDecimal(out, dosVersion.minor());
  out.write("\r\n");
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

unsigned parseDecimal(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

extern "C" int dosMain(const char* tail, unsigned length) {
  const std::string_view arguments = trimmed(std::string_view(tail, length));
  HandleOutput standardOutput;
  Output& out = standardOutput;

  if (arguments.starts_with("/O") || arguments.starts_with("/W")) {
    std::array<char, 80> name{};
    const std::string_view given = trimmed(arguments.substr(2));
    given.copy(name.data(), std::min(given.size(), name.size() - 1));
    if (arguments[1] == 'O') {
      for (const std::uint8_t mode : {dos::kReadOnly, dos::kReadWrite}) {
        const dos::Result opened = dos::openFile(name.data(), mode);
        out.write(mode == dos::kReadOnly ? "read " : " write ");
        writeResult(out, opened);
        if (!opened.failed) {
          dos::closeFile(opened.value);
        }
      }
      out.write("\r\n");
      return 0;
    }
    const dos::Result opened = dos::openFile(name.data(), dos::kReadWrite);
    out.write("open ");
    writeResult(out, opened);
    if (!opened.failed) {
      dos::seekFile(opened.value, 0, dos::kFromEnd);
      static std::array<char, 1024> block;
      std::uint32_t taken = 0;
      dos::Result written{};
      do {
        written = dos::writeFile(opened.value, block.data(), block.size());
        taken += written.failed ? 0u : written.value;
      } while (!written.failed && written.value == block.size() && taken < 0x100000u);
      out.write(" wrote ");
      writeDecimal(out, static_cast<unsigned>(taken / 1024));
      out.write(" KiB, last ");
      writeResult(out, written);
      if (written.failed) {
        out.write(" extended ");
        writeHex(out, dos::extendedError().code, 4);
      }
      out.write(" close ");
      writeResult(out, dos::closeFile(opened.value));
    }
    out.write("\r\n");
    return 0;
  }
  if (arguments.starts_with("/K")) {
    out.write("press a key\r\n");
    const dos::FarMemory bios(dos::kBiosDataSegment);
    const std::uint32_t start = bios.read32(dos::kBiosTimerTicks);
    while (bios.read32(dos::kBiosTimerTicks) - start < 3) {
    }
    std::uint8_t key = dos::flushThenReadKey();
    out.write("key ");
    writeHex(out, key, 2);
    if (key == 0) {
      out.write(" ");
      writeHex(out, dos::readKeyNoEcho(), 2);
    }
    out.write("\r\n");
    dos::flushKeyboard();
    return 0;
  }
  if (arguments.starts_with("/I")) {
    for (std::uint16_t handle = 0; handle < 2; ++handle) {
      const dos::Result info = dos::deviceInformation(handle);
      out.write(handle == 0 ? "ioctl 0 " : " 1 ");
      writeHex(out, info.value, 4);
    }
    out.write("\r\n");
    return 0;
  }

  writeBanner(out);
  if (arguments.starts_with("/E")) {
    return static_cast<int>(parseDecimal(trimmed(arguments.substr(2))) & 0xFFu);
  }
  if (arguments.starts_with("/S")) {
    ScreenOutput screenOutput;
    Output& screen = screenOutput;
    std::array<char, 35> glyphs{};
    for (std::size_t i = 0; i < 31; ++i) {
      glyphs[i] = static_cast<char>(i + 1);
    }
    for (std::size_t i = 31; i < glyphs.size(); ++i) {
      glyphs[i] = static_cast<char>(128 + (i - 31));
    }
    screen.write(std::string_view(glyphs.data(), glyphs.size()));
    const dos::VideoMode mode = dos::videoMode();
    dos::CursorPosition at = dos::cursorPosition(mode.page);
    at.column = 57;
    dos::setCursorPosition(mode.page, at);
  }
  return 0;
}
