// KEYLATER.COM TICKS KEY: stays resident and, TICKS BIOS clock ticks later (18.2 a second),
// puts KEY (the BIOS key word, scan code and character, e.g. 1C0Dh for Enter, 2E03h for Ctrl+C)
// into the BIOS keyboard buffer, as if it had been typed. A test loads it before the program it
// drives, so that a key arrives while that program runs. Each copy stays hooked to INT 1Ch and
// passes every tick on to the handler before it. TICKS 0 puts the key into the buffer at once and
// does not stay resident: a key already waiting when the next program starts. Exit status 0, or 1
// for a missing argument or a full buffer.
//
// KEYLATER.COM SEEN FILE: writes to FILE what the copy that INT 1Ch reaches first (the one loaded
// last) saw as it put its key in, one line "psp int1Bh int23h int24h" (decimal: the segment of the
// program that was running, and three interrupt vectors, each as segment * 65536 + offset), so
// that a test can tell where the program that waited for the key had those vectors then. Exit
// status 0, or 1 when no copy is hooked first, its key has not gone in yet, or FILE cannot be
// written.
#include <array>
#include <cstdint>
#include <string_view>

#include "dos/calls.h"
#include "tests/dos/helper_file.h"
#include "tests/dos/helper_tail.h"

namespace dos = tarnwick::dos;

extern "C" {
// Read by the tick handler through CS, since DS belongs to whatever the tick interrupted.
volatile std::uint16_t keyLaterTicks;
volatile std::uint16_t keyLaterKey;
dos::FarAddress keyLaterPrevious;  // offset, then segment: the layout a far jump reads
// Written by the tick handler as the key goes in; 0 before, as no program runs in segment 0.
std::uint16_t keyLaterSeenPsp;
std::array<dos::FarAddress, 3> keyLaterSeenVectors;  // INT 1Bh, 23h, 24h
void keyLaterTick();
extern char __end[];
}

// The INT 1Ch handler. It touches only 16-bit registers and saves each one it uses; the key
// goes in at the buffer's tail unless the buffer is full (the next tail would meet the head).
// First it copies the three vectors from the table at 0:0 and asks DOS for the running
// program's PSP: INT 21h 62h switches to none of DOS's stacks, so it may come in the middle of
// the DOS call the program waits in.
asm(R"(
        .text
        .globl  keyLaterTick
keyLaterTick:
        cmpw    $0, %cs:keyLaterTicks
        je      3f
        decw    %cs:keyLaterTicks
        jnz     3f
        pushw   %ds
        pushw   %ax
        pushw   %bx
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    0x6c, %ax
        movw    %ax, %cs:keyLaterSeenVectors
        movw    0x6e, %ax
        movw    %ax, %cs:keyLaterSeenVectors+2
        movw    0x8c, %ax
        movw    %ax, %cs:keyLaterSeenVectors+4
        movw    0x8e, %ax
        movw    %ax, %cs:keyLaterSeenVectors+6
        movw    0x90, %ax
        movw    %ax, %cs:keyLaterSeenVectors+8
        movw    0x92, %ax
        movw    %ax, %cs:keyLaterSeenVectors+10
        movb    $0x62, %ah
        int     $0x21
        movw    %bx, %cs:keyLaterSeenPsp
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x1c, %bx
        leaw    2(%bx), %ax
        cmpw    $0x3e, %ax
        jb      1f
        movw    $0x1e, %ax
1:      cmpw    0x1a, %ax
        je      2f
        pushw   %ax
        movw    %cs:keyLaterKey, %ax
        movw    %ax, (%bx)
        popw    %ax
        movw    %ax, 0x1c
2:      popw    %bx
        popw    %ax
        popw    %ds
3:      ljmpw   *%cs:keyLaterPrevious
)");

namespace {

// The record of the copy loaded last, read through its segment: every copy is this same program,
// so the record lies at the same offsets there as here, and the INT 1Ch vector points at that
// copy's handler only if it is one.
int writeSeen(std::string_view name) {
  const dos::FarAddress first = dos::interruptVector(0x1C);
  if (first.offset != dos::farAddressOf(reinterpret_cast<const void*>(&keyLaterTick)).offset) {
    return 1;
  }
  const dos::FarMemory copy(first.segment);
  const auto at = [](const void* nearAddress) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(nearAddress));
  };
  const std::uint16_t psp = copy.read16(at(&keyLaterSeenPsp));
  if (psp == 0) {
    return 1;
  }
  std::array<char, 48> line{};
  std::size_t size = tarnwick::dos_test::putDecimal(line.data(), psp);
  for (const dos::FarAddress& vector : keyLaterSeenVectors) {
    line[size++] = ' ';
    size += tarnwick::dos_test::putDecimal(line.data() + size, copy.read32(at(&vector)));
  }
  line[size++] = '\r';
  line[size++] = '\n';
  const dos::Result file = tarnwick::dos_test::createFile(name);
  if (file.failed) {
    return 1;
  }
  const dos::Result written =
      dos::writeFile(file.value, line.data(), static_cast<std::uint16_t>(size));
  const bool ok = !written.failed && written.value == size;
  return !dos::closeFile(file.value).failed && ok ? 0 : 1;
}

}  // namespace

extern "C" int dosMain(const char* tail, unsigned length) {
  std::string_view rest(tail, length);
  const std::string_view ticks = tarnwick::dos_test::nextWord(rest);
  if (ticks == "SEEN" || ticks == "seen") {
    return writeSeen(tarnwick::dos_test::nextWord(rest));
  }
  const std::string_view key = tarnwick::dos_test::nextWord(rest);
  if (ticks.empty() || key.empty()) {
    return 1;
  }
  keyLaterTicks = tarnwick::dos_test::parseNumber(ticks);
  keyLaterKey = tarnwick::dos_test::parseNumber(key);
  if (keyLaterTicks == 0) {
    // INT 16h 05h: the BIOS's own way to put a key word into its buffer; AL = 1 when it is full.
    std::uint16_t ax = 0x0500;
    asm volatile("int $0x16" : "+a"(ax) : "c"(keyLaterKey) : "memory");
    return (ax & 0xFFu) == 0 ? 0 : 1;
  }
  keyLaterPrevious = dos::interruptVector(0x1C);
  dos::setInterruptVector(0x1C, dos::farAddressOf(reinterpret_cast<const void*>(&keyLaterTick)));
  // Everything from the PSP to the end of BSS stays; the stack at the top of the segment does
  // not, the handler runs on the stack of whatever the tick interrupted.
  const auto end = reinterpret_cast<std::uintptr_t>(__end);
  dos::stayResident(0, static_cast<std::uint16_t>((end + 15) / 16));
}
