// Thin wrappers around the DOS (INT 21h) and BIOS (INT 10h, INT 16h) services that the DOS
// programs use, one function per call. They run in real mode in a tiny-model program: every near
// pointer is an offset in the one segment that CS, DS, ES and SS all hold, so a buffer passed in a
// 32-bit register reaches DOS as DS:DX (or DS:SI ...) through its low half. A call that changes a
// segment register puts it back before the compiler sees it again.
//
// The calls are declared first and defined further down, inline, for the DOS build. The host test
// build defines TARNWICK_DOS_STAND_IN and gets the declarations alone: a stand-in there answers
// them, so that the DOS layer runs on a machine without DOS.
#pragma once

#include <cstdint>

namespace tarnwick::dos {

// What a DOS call that signals failure through the carry flag gave back: AX is the result
// (a handle, a byte count), or the DOS error code when `failed` is set.
struct Result {
  std::uint16_t value;
  bool failed;
};

// Access modes of INT 21h 3Dh, in compatibility sharing mode (the high bits all zero).
inline constexpr std::uint8_t kReadOnly = 0;
inline constexpr std::uint8_t kReadWrite = 2;

// Origins of INT 21h 42h.
inline constexpr std::uint8_t kFromStart = 0;
inline constexpr std::uint8_t kFromEnd = 2;

// INT 21h 3Dh: opens an existing file; never creates one.
Result openFile(const char* asciizName, std::uint8_t mode);

// INT 21h 3Eh.
Result closeFile(std::uint16_t handle);

// INT 21h 68h (DOS 3.3 and later): puts what DOS holds of the handle's file in its buffers, and
// its directory entry, on the disk, as a close would, and keeps the handle open.
Result commitFile(std::uint16_t handle);

// INT 21h 4300h: the value is the attributes of the file or folder that the path names.
Result fileAttributes(const char* asciizPath);

// INT 21h 3Fh: the value is the count of bytes read, 0 at the end of the file.
Result readFile(std::uint16_t handle, void* buffer, std::uint16_t count);

// INT 21h 40h: the value is the count of bytes taken, which may be short of `count` on a full
// disk. A count of 0 sets the file's length to the current position.
Result writeFile(std::uint16_t handle, const void* buffer, std::uint16_t count);

struct SeekResult {
  std::uint32_t position;  // from the start of the file, when not failed
  std::uint16_t error;     // the DOS error code, when failed
  bool failed;
};

// INT 21h 42h: moves the file pointer, also beyond the end of the file.
SeekResult seekFile(std::uint16_t handle, std::int32_t offset, std::uint8_t origin);

struct DateTime {
  std::uint16_t date;  // when not failed
  std::uint16_t time;
  std::uint16_t error;  // the DOS error code, when failed
  bool failed;
};

// INT 21h 5700h: the date and time of a file's last write, as DOS keeps them for the handle.
DateTime fileDateTime(std::uint16_t handle);

// INT 21h 4400h: the device information word of a handle. Bit 7 set: a character device, with
// bit 0 the console input and bit 1 the console output; bit 7 clear: a file, with the drive
// number (0 = A:) in bits 0 to 5.
Result deviceInformation(std::uint16_t handle);

inline constexpr std::uint16_t kDeviceBit = 0x80;
inline constexpr std::uint16_t kConsoleInputBit = 0x01;
inline constexpr std::uint16_t kConsoleOutputBit = 0x02;

struct DosVersion {
  std::uint8_t major;
  std::uint8_t minor;
};

// INT 21h 30h: the DOS version, as SETVER may have set it for the program.
DosVersion dosVersion();

struct FarResult {
  std::uint16_t offset;
  std::uint16_t segment;
  bool failed;
};

// INT 2Fh AH = 12h, DOS's own internal services (DOS 3.0 and later), with BX the argument and
// ES:DI the answer: failed where nobody answers (an emulator's INT 2Fh that does not know it) or
// the answer is 0:0.
FarResult dosInternalCall(std::uint16_t function, std::uint16_t argument);

// INT 2Fh 1220h: where the program's job file table keeps a handle: the byte there is the number
// of the handle's system file table entry, or kHandleNotOpen.
inline FarResult jobFileTableEntry(std::uint16_t handle) {
  return dosInternalCall(0x1220, handle);
}
inline constexpr std::uint8_t kHandleNotOpen = 0xFF;

// INT 2Fh 1216h: the system file table entry of that number.
inline FarResult systemFileTableEntry(std::uint8_t number) {
  return dosInternalCall(0x1216, number);
}

// The program's job file table as its PSP points to it (DOS 3.0 and later), where 1220h is not
// answered: the count of its entries, and a far pointer to it (PSP:0018h unless INT 21h 67h has
// moved it), one byte a handle as 1220h shows it.
inline constexpr std::uint16_t kPspJobFileTableSize = 0x32;     // word
inline constexpr std::uint16_t kPspJobFileTablePointer = 0x34;  // offset, then segment

// INT 21h 4Ch: ends the program with an exit status that batch files see as ERRORLEVEL.
[[noreturn]] void exitProgram(std::uint8_t status);

struct ExtendedError {
  std::uint16_t code;
  std::uint8_t errorClass;
  std::uint8_t action;
  std::uint8_t locus;
};

// INT 21h 59h: the extended error of the last failed call, also from inside a critical-error
// handler.
ExtendedError extendedError();

// A real-mode address: segment * 16 + offset.
struct FarAddress {
  std::uint16_t offset;
  std::uint16_t segment;
};

// INT 21h 35h: the handler an interrupt vector points at.
FarAddress interruptVector(std::uint8_t number);

// INT 21h 25h: points an interrupt vector at a handler.
void setInterruptVector(std::uint8_t number, FarAddress handler);

// The segment the program runs in: CS = DS = ES = SS in the tiny model.
std::uint16_t programSegment();

// A near address of the program as a far one, e.g. for an interrupt handler.
FarAddress farAddressOf(const void* nearAddress);

// INT 21h 31h: ends the program but keeps its first `paragraphs` 16-byte blocks (from the PSP)
// in memory, for a handler that stays hooked into a vector.
[[noreturn]] void stayResident(std::uint8_t status, std::uint16_t paragraphs);

// INT 21h 0Ch with AL = 07h: empties the type-ahead buffer, then waits for one key without
// echo and without the Ctrl+C check. An extended key comes as 0 and then its scan code.
std::uint8_t flushThenReadKey();

// INT 21h 07h: one key without echo and without the Ctrl+C check.
std::uint8_t readKeyNoEcho();

// INT 21h 0Ch with AL = 0: empties the type-ahead buffer and reads nothing.
void flushKeyboard();

struct VideoMode {
  std::uint8_t mode;
  std::uint8_t columns;
  std::uint8_t page;
};

// INT 10h 0Fh: the current video mode, its column count and the active page.
VideoMode videoMode();

// INT 10h 00h: sets a video mode and clears the screen (1: 40 x 25 text, 3: 80 x 25 text).
void setVideoMode(std::uint8_t mode);

struct CursorPosition {
  std::uint8_t row;
  std::uint8_t column;
};

// INT 10h 03h: the cursor of a page.
CursorPosition cursorPosition(std::uint8_t page);

// INT 10h 02h: moves the cursor of a page.
void setCursorPosition(std::uint8_t page, CursorPosition position);

// INT 10h 0Ah: writes a character `count` times at the cursor, keeping the cells' colours,
// without moving the cursor. Every byte is a glyph here: 7 does not beep, 8 does not back up.
void writeCharacter(std::uint8_t page, std::uint8_t character, std::uint16_t count);

// INT 10h 0Eh: the BIOS teletype: a character at the cursor, which moves on, wrapping at the end
// of a row and scrolling at the bottom of the screen; 7, 8, 10 and 13 act as controls.
void teletype(std::uint8_t page, std::uint8_t character);

// Memory outside the program's segment (the text screen, the BIOS data area, DOS's tables).
class FarMemory {
 public:
  explicit constexpr FarMemory(std::uint16_t segment) : segment_(segment) {}

  std::uint8_t read8(std::uint16_t offset) const;
  std::uint16_t read16(std::uint16_t offset) const;
  std::uint32_t read32(std::uint16_t offset) const;

  constexpr std::uint16_t segment() const { return segment_; }

 private:
  std::uint16_t segment_;
};

// The BIOS data area at 0040:0000 and the colour text screen at B800:0000.
inline constexpr std::uint16_t kBiosDataSegment = 0x0040;
inline constexpr std::uint16_t kColourTextSegment = 0xB800;

// Offsets in the BIOS data area.
inline constexpr std::uint16_t kBiosKeyboardHead = 0x1A;    // next key to read
inline constexpr std::uint16_t kBiosKeyboardTail = 0x1C;    // where the next key goes
inline constexpr std::uint16_t kBiosKeyboardBuffer = 0x1E;  // 16 words up to 3Dh
inline constexpr std::uint16_t kBiosKeyboardBufferEnd = 0x3E;
inline constexpr std::uint16_t kBiosColumns = 0x4A;      // word
inline constexpr std::uint16_t kBiosPageOffset = 0x4E;   // word: start of the active page
inline constexpr std::uint16_t kBiosCursorPage0 = 0x50;  // column byte, then row byte
inline constexpr std::uint16_t kBiosActivePage = 0x62;   // byte
inline constexpr std::uint16_t kBiosTimerTicks = 0x6C;   // dword, 18.2 a second
inline constexpr std::uint16_t kBiosLastRow = 0x84;      // byte: rows - 1 (EGA and later)

}  // namespace tarnwick::dos

#if !defined(TARNWICK_DOS_STAND_IN)
#if !defined(__i386__)
#error "The DOS calls run only in the DOS build; the host test build defines TARNWICK_DOS_STAND_IN"
#endif

// The calls themselves, for the DOS build.
namespace tarnwick::dos {

inline Result openFile(const char* asciizName, std::uint8_t mode) {
  std::uint16_t ax = static_cast<std::uint16_t>(0x3D00u | mode);
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "d"(asciizName) : "memory");
  return {ax, carry};
}

inline Result fileAttributes(const char* asciizPath) {
  std::uint16_t ax = 0x4300;
  std::uint16_t cx;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=@ccc"(carry) : "d"(asciizPath) : "memory");
  return {carry ? ax : cx, carry};
}

inline Result closeFile(std::uint16_t handle) {
  std::uint16_t ax = 0x3E00;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(handle) : "memory");
  return {ax, carry};
}

inline Result commitFile(std::uint16_t handle) {
  std::uint16_t ax = 0x6800;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(handle) : "memory");
  return {ax, carry};
}

inline Result readFile(std::uint16_t handle, void* buffer, std::uint16_t count) {
  std::uint16_t ax = 0x3F00;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "b"(handle), "c"(count), "d"(buffer)
               : "memory");
  return {ax, carry};
}

inline Result writeFile(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  std::uint16_t ax = 0x4000;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "b"(handle), "c"(count), "d"(buffer)
               : "memory");
  return {ax, carry};
}

inline SeekResult seekFile(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
  auto const distance = static_cast<std::uint32_t>(offset);
  std::uint16_t ax = static_cast<std::uint16_t>(0x4200u | origin);
  std::uint16_t dx = static_cast<std::uint16_t>(distance);
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "+d"(dx), "=@ccc"(carry)
               : "b"(handle), "c"(static_cast<std::uint16_t>(distance >> 16))
               : "memory");
  if (carry) {
    return {0, ax, true};
  }
  return {(std::uint32_t{dx} << 16) | ax, 0, false};
}

inline DateTime fileDateTime(std::uint16_t handle) {
  std::uint16_t ax = 0x5700;
  std::uint16_t cx;
  std::uint16_t dx;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx), "=@ccc"(carry) : "b"(handle) : "memory");
  if (carry) {
    return {0, 0, ax, true};
  }
  return {dx, cx, 0, false};
}

inline Result deviceInformation(std::uint16_t handle) {
  std::uint16_t ax = 0x4400;
  std::uint16_t dx = 0;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(carry) : "b"(handle) : "memory");
  return {carry ? ax : dx, carry};
}

// BX and CX come back with the OEM number and a serial number, which nothing here needs.
inline DosVersion dosVersion() {
  std::uint16_t ax = 0x3000;
  asm volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "memory");
  return {static_cast<std::uint8_t>(ax), static_cast<std::uint8_t>(ax >> 8)};
}

// The carry flag is set and ES:DI is 0:0 on entry: DOS clears the carry when it answers, while a
// call that nobody answers comes back with the carry still set. DS and BP are kept here; DOS names
// no other register it changes, so the rest that it might use are declared clobbered.
inline FarResult dosInternalCall(std::uint16_t function, std::uint16_t argument) {
  std::uint16_t ax = function;
  std::uint16_t bx = argument;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movw %%dx, %%es\n\t"
      "stc\n\t"
      "int $0x2f\n\t"
      "movw %%es, %%dx\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "+d"(segment), "+D"(offset), "=@ccc"(carry)
      :
      : "ecx", "esi", "memory");
  return {offset, segment, carry || (segment == 0 && offset == 0)};
}

[[noreturn]] inline void exitProgram(std::uint8_t status) {
  asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00u | status)) : "memory");
  __builtin_unreachable();
}

// DOS destroys CL, DX, SI, DI, BP, DS and ES; the segment registers and BP are saved around it
// here, the rest are declared clobbered.
inline ExtendedError extendedError() {
  std::uint16_t ax = 0x5900;
  std::uint16_t bx = 0;
  std::uint16_t cx;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(ax), "+b"(bx), "=c"(cx)
      :
      : "edx", "esi", "edi", "memory");
  return {ax, static_cast<std::uint8_t>(bx >> 8), static_cast<std::uint8_t>(bx),
          static_cast<std::uint8_t>(cx >> 8)};
}

inline FarAddress interruptVector(std::uint8_t number) {
  std::uint16_t offset;
  std::uint16_t segment;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %%dx\n\t"
      "popw %%es"
      : "=b"(offset), "=d"(segment)
      : "a"(static_cast<std::uint16_t>(0x3500u | number))
      : "memory");
  return {offset, segment};
}

inline void setInterruptVector(std::uint8_t number, FarAddress handler) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %%cx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(static_cast<std::uint16_t>(0x2500u | number)), "d"(handler.offset), "c"(handler.segment)
      : "memory");
}

inline std::uint16_t programSegment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

inline FarAddress farAddressOf(const void* nearAddress) {
  return {static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(nearAddress)),
          programSegment()};
}

[[noreturn]] inline void stayResident(std::uint8_t status, std::uint16_t paragraphs) {
  asm volatile("int $0x21"
               :
               : "a"(static_cast<std::uint16_t>(0x3100u | status)), "d"(paragraphs)
               : "memory");
  __builtin_unreachable();
}

inline std::uint8_t flushThenReadKey() {
  std::uint16_t ax = 0x0C07;
  asm volatile("int $0x21" : "+a"(ax) : : "memory");
  return static_cast<std::uint8_t>(ax);
}

inline std::uint8_t readKeyNoEcho() {
  std::uint16_t ax = 0x0700;
  asm volatile("int $0x21" : "+a"(ax) : : "memory");
  return static_cast<std::uint8_t>(ax);
}

inline void flushKeyboard() {
  std::uint16_t ax = 0x0C00;
  asm volatile("int $0x21" : "+a"(ax) : : "memory");
}

inline VideoMode videoMode() {
  std::uint16_t ax = 0x0F00;
  std::uint16_t bx;
  asm volatile("int $0x10" : "+a"(ax), "=b"(bx) : : "memory");
  return {static_cast<std::uint8_t>(ax), static_cast<std::uint8_t>(ax >> 8),
          static_cast<std::uint8_t>(bx >> 8)};
}

inline void setVideoMode(std::uint8_t mode) {
  asm volatile("int $0x10" : : "a"(std::uint16_t{mode}) : "memory");
}

inline CursorPosition cursorPosition(std::uint8_t page) {
  std::uint16_t dx;
  asm volatile("int $0x10"
               : "=d"(dx)
               : "a"(std::uint16_t{0x0300}), "b"(static_cast<std::uint16_t>(page << 8))
               : "ecx", "memory");
  return {static_cast<std::uint8_t>(dx >> 8), static_cast<std::uint8_t>(dx)};
}

inline void setCursorPosition(std::uint8_t page, CursorPosition position) {
  asm volatile("int $0x10"
               :
               : "a"(std::uint16_t{0x0200}), "b"(static_cast<std::uint16_t>(page << 8)),
                 "d"(static_cast<std::uint16_t>((position.row << 8) | position.column))
               : "memory");
}

inline void writeCharacter(std::uint8_t page, std::uint8_t character, std::uint16_t count) {
  asm volatile("int $0x10"
               :
               : "a"(static_cast<std::uint16_t>(0x0A00u | character)),
                 "b"(static_cast<std::uint16_t>(page << 8)), "c"(count)
               : "memory");
}

// Some BIOSes lose BP while they scroll, so it is kept here.
inline void teletype(std::uint8_t page, std::uint8_t character) {
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               :
               : "a"(static_cast<std::uint16_t>(0x0E00u | character)),
                 "b"(static_cast<std::uint16_t>(page << 8))
               : "memory");
}

// Through the FS register: clang's address space 257 puts an FS override on each access. Each
// access loads FS first, as nothing else in the program keeps it.
namespace far_memory {
template <typename T>
using FsPointer = volatile T __attribute__((address_space(257)))*;

inline void loadFs(std::uint16_t segment) {
  asm volatile("movw %w0, %%fs" : : "r"(segment) : "memory");
}
template <typename T>
inline T read(std::uint16_t segment, std::uint16_t offset) {
  loadFs(segment);
  return *reinterpret_cast<FsPointer<T>>(static_cast<std::uintptr_t>(offset));
}
}  // namespace far_memory

inline std::uint8_t FarMemory::read8(std::uint16_t offset) const {
  return far_memory::read<std::uint8_t>(segment_, offset);
}
inline std::uint16_t FarMemory::read16(std::uint16_t offset) const {
  return far_memory::read<std::uint16_t>(segment_, offset);
}
inline std::uint32_t FarMemory::read32(std::uint16_t offset) const {
  return far_memory::read<std::uint32_t>(segment_, offset);
}

}  // namespace tarnwick::dos
#endif
