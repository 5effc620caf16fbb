// The DOS and BIOS calls of dos/calls.h for the host test build, answered by the current
// DosMachine, and the program's interrupt routines (assembly in interruptions.cpp, which cannot
// run here) as C++ that does what they do.
#include <cstdio>
#include <cstdlib>

#include "dos/calls.h"
#include "dos/interruptions.h"
#include "tests/dos/machine.h"

using tarnwick::dos::testing::DosMachine;

namespace {

DosMachine& machine() {
  return DosMachine::current();
}

// Nothing built here ends the program: dosMain returns its status to the start-up, which is not.
[[noreturn]] void noWayOut(const char* call) {
  static_cast<void>(std::fprintf(
      stderr, "%s: the DOS layer built for the tests never ends the program itself\n", call));
  std::abort();
}

}  // namespace

extern "C" {

// What runtime.cpp defines in the DOS build.
void (*dosBeforeFatalExit)() = nullptr;

// As the assembly routine: DI's low byte is the critical error's code, and AL = 3 answers "fail".
void dosCriticalErrorHandler() {
  DosMachine::Registers& registers = machine().registers;
  dosCriticalErrorDi = registers.di;
  dosCriticalErrorSeen = 1;
  registers.al = 3;
}

// As the assembly routine: it returns at once and changes no register.
void dosIgnoreInterrupt() {}

}  // extern "C"

namespace tarnwick::dos {

Result openFile(const char* asciizName, std::uint8_t mode) {
  return ::machine().open(asciizName, mode);
}

Result fileAttributes(const char* asciizPath) {
  return ::machine().attributes(asciizPath);
}

Result closeFile(std::uint16_t handle) {
  return ::machine().close(handle);
}

Result commitFile(std::uint16_t handle) {
  return ::machine().commit(handle);
}

Result readFile(std::uint16_t handle, void* buffer, std::uint16_t count) {
  return ::machine().read(handle, buffer, count);
}

Result writeFile(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  return ::machine().write(handle, buffer, count);
}

SeekResult seekFile(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
  return ::machine().seek(handle, offset, origin);
}

DateTime fileDateTime(std::uint16_t handle) {
  return ::machine().dateTime(handle);
}

Result deviceInformation(std::uint16_t handle) {
  return ::machine().deviceInformation(handle);
}

DosVersion dosVersion() {
  return ::machine().version;
}

FarResult dosInternalCall(std::uint16_t function, std::uint16_t argument) {
  return ::machine().internalCall(function, argument);
}

void exitProgram(std::uint8_t /*status*/) {
  noWayOut("INT 21h 4Ch");
}

ExtendedError extendedError() {
  return ::machine().extendedError();
}

FarAddress interruptVector(std::uint8_t number) {
  return ::machine().vector(number);
}

void setInterruptVector(std::uint8_t number, FarAddress handler) {
  ::machine().setVector(number, handler);
}

std::uint16_t programSegment() {
  return DosMachine::programSegment();
}

FarAddress farAddressOf(const void* nearAddress) {
  return ::machine().farAddressOf(nearAddress);
}

void stayResident(std::uint8_t /*status*/, std::uint16_t /*paragraphs*/) {
  noWayOut("INT 21h 31h");
}

std::uint8_t flushThenReadKey() {
  return ::machine().readKey(true);
}

std::uint8_t readKeyNoEcho() {
  return ::machine().readKey(false);
}

void flushKeyboard() {
  ::machine().flushKeys();
}

VideoMode videoMode() {
  return ::machine().videoMode();
}

void setVideoMode(std::uint8_t mode) {
  ::machine().setVideoMode(mode);
}

CursorPosition cursorPosition(std::uint8_t page) {
  return ::machine().cursorOf(page);
}

void setCursorPosition(std::uint8_t page, CursorPosition position) {
  ::machine().setCursor(page, position);
}

void writeCharacter(std::uint8_t page, std::uint8_t character, std::uint16_t count) {
  ::machine().putCharacter(page, character, count);
}

void teletype(std::uint8_t page, std::uint8_t character) {
  ::machine().teletype(page, character);
}

std::uint8_t FarMemory::read8(std::uint16_t offset) const {
  return ::machine().readFar8(segment(), offset);
}

std::uint16_t FarMemory::read16(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(read8(offset) |
                                    (read8(static_cast<std::uint16_t>(offset + 1)) << 8));
}

std::uint32_t FarMemory::read32(std::uint16_t offset) const {
  return ::machine().readFar32(segment(), offset);
}

}  // namespace tarnwick::dos
