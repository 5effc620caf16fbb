// A DOS machine in memory, which the stand-in of the DOS and BIOS calls (calls_stand_in.cpp)
// answers from when the DOS layer is built for the test machine: its files with their directory
// entries, the job and system file tables that INT 2Fh 1220h and 1216h show, the interrupt
// vectors, the screen and the keyboard. A test sets up the files, standard output and the calls
// that fail; a call that fails on a critical error goes through the routine that vector 24h holds
// first, as on DOS (DOSBox raises none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/calls.h"

namespace tarnwick::dos::testing {

using Bytes = std::vector<std::uint8_t>;

// A file as a disk keeps it: its directory entry (where that stands, the size, the time of the
// last write) and its clusters.
struct DiskFile {
  std::string name{};  // as a directory lists it, in capitals: "CIVIL0.SVE"
  Bytes data{};        // in its clusters, which a handle may have written past `size` meanwhile
  bool inCurrentDirectory = true;  // where the program runs, and the one place it opens a name
  std::uint8_t drive = 2;          // C:
  std::uint32_t directorySector = 0x1234;
  std::uint8_t directoryIndex = 5;
  bool isDirectory = false;
  bool readOnly = false;
  // The directory entry's size and time of the last write: addFile takes data.size(), and a
  // handle that wrote puts its own in as it closes.
  std::size_t size = 0;
  std::uint32_t written = 0x5A3C6000;  // date << 16 | time

  // What the file holds, as its directory entry tells.
  Bytes contents() const;
};

// The calls of calls.h that work on a file, to name one that fails.
enum class Call : std::uint8_t { Open, Read, Write, Seek, DateTime, Close, Commit };

// A character device other than the console, for standard output as `> NUL`, `> AUX` or `> PRN`
// leaves it.
enum class Device : std::uint8_t { Nul, Aux, Printer };

// A DOS call that fails: the `nth` call of its kind on a file of that name (counted from 1) and
// the `times` - 1 after it. With `critical`, DOS first raises INT 24h with that code in DI, and
// what the routine there answers decides: "fail" fails the call with `code`, "ignore" lets it go
// on as if nothing had happened.
struct Fault {
  Call call = Call::Open;
  std::uint16_t code = 0;  // AX, with the carry set
  // What INT 21h 59h names afterwards: 0 for the code itself, as after a plain failure.
  std::uint16_t extended = 0;
  std::optional<std::uint8_t> critical{};
  std::string name = "CIVIL0.SVE";
  int nth = 1;
  int times = 1;
};

inline constexpr int kEveryCall = 1 << 20;

// What a critical-error routine answers in AL.
inline constexpr std::uint8_t kIgnore = 0;
inline constexpr std::uint8_t kRetry = 1;
inline constexpr std::uint8_t kTerminate = 2;
inline constexpr std::uint8_t kFail = 3;

// Which of the program's interrupt routines a vector points at.
enum class Routine : std::uint8_t { CriticalError, Ignore, NotTheProgramsOwn };

class DosMachine {
 public:
  // While it exists, the one machine that the calls reach.
  DosMachine();
  ~DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;
  DosMachine(DosMachine&&) = delete;
  DosMachine& operator=(DosMachine&&) = delete;
  static DosMachine& current();

  // --- what a test sets up ---

  static constexpr std::uint16_t kProgramSegment = 0x1000;

  DosVersion version{6, 22};
  // INT 2Fh 1220h is answered (DOSBox's is not), and 1216h gives a real entry with its directory
  // sector and index rather than DOSBox's stand-in made from its own file record.
  bool answersJobFileTable = true;
  bool realFileTableEntries = true;
  // Where the PSP's pointer at 34h says the job file table lies: in the PSP at 18h, unless INT 21h
  // 67h moved it (then the table there is the one that DOS keeps); 0:0 for a PSP that holds no
  // pointer there, as DOS 2 leaves it.
  FarAddress jobFileTableAt{0x18, kProgramSegment};
  // A network redirector's entry: bit 15 in its device information; `redirectorName` is what the
  // redirector left in the entry's name, its own record holding the file.
  bool remoteOutput = false;
  std::optional<std::string> redirectorName{};
  std::vector<Fault> faults;
  // Free space on each drive (0 = A:): a write that would need more is taken short.
  std::array<std::size_t, 26> freeBytes{};
  // Keys: already waiting in the type-ahead buffer, and typed while the program waits for one.
  std::deque<std::uint8_t> typeAhead;
  std::deque<std::uint8_t> typedLater;

  // The file stays where it is for as long as the machine does.
  DiskFile& addFile(DiskFile file);
  // Standard output as COMMAND.COM leaves it for `> NAME` (the file emptied first) or `>> NAME`
  // (written on at its end); until then it is the console.
  void redirectOutput(DiskFile& file, bool append);
  // Standard output as COMMAND.COM leaves it for `> NUL`, `> AUX` or `> PRN`.
  void redirectOutput(Device device);
  // Standard input as COMMAND.COM leaves it for `< NAME` (read from its start) or `< NUL`; until
  // then it is the console.
  void redirectInput(DiskFile& file);
  void redirectInput(Device device);
  // DOS ending the program: every handle it left open is closed.
  void endProgram();

  // --- what a test reads back ---

  FarAddress vector(std::uint8_t number) const { return vectors_.at(number); }
  FarAddress vectorAtStart(std::uint8_t number) const { return vectorsAtStart_.at(number); }
  Routine routineAt(std::uint8_t vector) const;
  // INT 24h as DOS raises it for a disk error on `drive`: AH the error's kind, AL the drive, DI's
  // low byte the code. Returns the routine's answer, AL.
  std::uint8_t raiseCriticalError(std::uint8_t drive, std::uint8_t code, bool writing);
  int criticalErrorsRaised() const { return criticalErrorsRaised_; }
  // The screen's rows, trailing blanks and blank rows at the bottom left out, each ended by '\n'.
  std::string screenText() const;
  // What was written through DOS to a device other than the console, in order.
  const std::string& deviceText() const { return deviceText_; }

  // --- the calls, as the stand-in forwards them ---

  // The registers that an interrupt routine reads and answers in.
  struct Registers {
    std::uint8_t ah = 0;
    std::uint8_t al = 0;
    std::uint16_t di = 0;
  };
  Registers registers;

  Result open(const char* asciizName, std::uint8_t mode);
  Result close(std::uint16_t handle);
  // INT 21h 68h, which DOS before 3.3 does not know; `commits` counts the calls made.
  Result commit(std::uint16_t handle);
  int commits() const { return commits_; }
  Result attributes(const char* asciizPath);
  Result read(std::uint16_t handle, void* buffer, std::uint16_t count);
  Result write(std::uint16_t handle, const void* buffer, std::uint16_t count);
  SeekResult seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin);
  DateTime dateTime(std::uint16_t handle);
  Result deviceInformation(std::uint16_t handle);
  FarResult internalCall(std::uint16_t function, std::uint16_t argument);
  ExtendedError extendedError() const { return lastError_; }
  void setVector(std::uint8_t number, FarAddress handler) { vectors_.at(number) = handler; }
  static std::uint16_t programSegment() { return kProgramSegment; }
  FarAddress farAddressOf(const void* nearAddress);
  std::uint8_t readFar8(std::uint16_t segment, std::uint16_t offset);
  std::uint32_t readFar32(std::uint16_t segment, std::uint16_t offset);
  std::uint8_t readKey(bool flushFirst);
  void flushKeys() { typeAhead.clear(); }
  VideoMode videoMode() const { return {mode_, columns_, 0}; }
  void setVideoMode(std::uint8_t mode);
  CursorPosition cursorOf(std::uint8_t page) const;
  void setCursor(std::uint8_t page, CursorPosition position);
  void putCharacter(std::uint8_t page, std::uint8_t character, std::uint16_t count);
  void teletype(std::uint8_t page, std::uint8_t character);

 private:
  // A system file table entry: one open of a file or a device, with its own copy of the size and
  // the time of the last write, as DOS keeps them until the handle that wrote closes.
  struct OpenFile {
    DiskFile* file = nullptr;   // nullptr for a device
    std::string_view device{};  // its name, blank-padded to 8
    std::uint16_t deviceWord = 0;
    std::uint16_t handles = 1;
    std::uint8_t mode = 0;
    std::uint32_t position = 0;
    std::size_t size = 0;
    std::uint32_t written = 0;  // date << 16 | time
    bool changed = false;
  };

  static constexpr std::uint16_t kFileTableSegment = 0x00C9;
  static constexpr std::size_t kHandles = 20;
  static constexpr std::size_t kFileTableEntries = 20;
  static constexpr std::uint8_t kRows = 25;

  // Points a standard handle at a new system file table entry, as COMMAND.COM's redirection does.
  void redirect(std::uint16_t handle, const OpenFile& entry);
  static OpenFile deviceEntry(Device device, std::uint8_t mode);
  std::optional<std::uint16_t> failure(Call call, std::string_view name, std::uint8_t drive,
                                       bool writing, int retries = 0);
  Result failed(std::uint16_t code);
  OpenFile* openFileOf(std::uint16_t handle);
  static std::string_view nameOf(const OpenFile& entry);
  void release(std::uint16_t handle);
  static void putInDirectory(OpenFile& entry);
  std::uint16_t entryBytes() const;
  void putFileTableEntry(std::uint8_t number);
  static FarAddress farAddressAt(std::size_t index);
  void putFar(std::uint16_t segment, std::uint16_t offset, std::uint8_t byte);
  void lineFeed();

  std::deque<DiskFile> files_;
  std::array<std::optional<OpenFile>, kFileTableEntries> fileTable_{};
  std::array<std::uint8_t, kHandles> jobFileTable_{};
  std::vector<int> faultCalls_;
  ExtendedError lastError_{0, 0, 0, 0};
  std::array<FarAddress, 256> vectors_{};
  std::array<FarAddress, 256> vectorsAtStart_{};
  std::vector<const void*> nearAddresses_;
  std::map<std::uint32_t, std::uint8_t> farMemory_;  // by address: segment * 16 + offset
  std::uint32_t biosTicks_ = 0x000F0000;
  int criticalErrorsRaised_ = 0;
  int commits_ = 0;
  std::uint8_t mode_ = 3;
  std::uint8_t columns_ = 80;
  std::vector<std::uint8_t> cells_;
  std::string deviceText_;
  CursorPosition cursor_{0, 0};
};

}  // namespace tarnwick::dos::testing
