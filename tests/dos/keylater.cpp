// KEYLATER.COM TICKS KEY: stays resident and, TICKS BIOS clock ticks later (18.2 a second),
// puts KEY (the BIOS key word, scan code and character, e.g. 1C0Dh for Enter, 2E03h for Ctrl+C)
// into the BIOS keyboard buffer, as if it had been typed. A test loads it before the program it
// drives, so that a key arrives while that program runs. Each copy stays hooked to INT 1Ch and
// passes every tick on to the handler before it. TICKS 0 puts the key into the buffer at once and
// does not stay resident: a key already waiting when the next program starts. Exit status 0, or 1
// for a missing argument or a full buffer.
#include <cstdint>
#include <string_view>

#include "platform/dos/dos_calls.h"
#include "tests/dos/helper_tail.h"

namespace dos = tarnwick::dos;

extern "C" {
// Read by the tick handler through CS, since DS belongs to whatever the tick interrupted.
volatile std::uint16_t keyLaterTicks;
volatile std::uint16_t keyLaterKey;
dos::FarAddress keyLaterPrevious;  // offset, then segment: the layout a far jump reads
void keyLaterTick();
extern char __end[];
}

// The INT 1Ch handler. It touches only 16-bit registers and saves each one it uses; the key
// goes in at the buffer's tail unless the buffer is full (the next tail would meet the head).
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

extern "C" int dosMain(const char* tail, unsigned length) {
  std::string_view rest(tail, length);
  const std::string_view ticks = tarnwick::dos_test::nextWord(rest);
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
