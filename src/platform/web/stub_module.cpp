// TEMPORARY stand-in for the web module, to drive the page and its browser tests until the
// freestanding core can be linked here. It keeps the export ABI of the real module and fakes a
// run from the first byte of the file:
//   'P'  a patch: bytes 4 and 10 of the 12 bytes at 9920 and 9932 are set, the file is lengthened
//        to 9944 bytes if shorter, exit 0;
//   'F'  a failure report, nothing changed, exit 255;
//   else a refusal, nothing changed, exit 0.
// The text always shows the people name (bytes 128 to 139) and the leader name (bytes 16 to 29)
// raw (a 10 or 13 as a line end), up to their first 0 byte, so that the page's code page 437
// display sees every byte value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/web/web_exports.h"

namespace {

// The largest save the page accepts, and room for what a run may add after its end.
constexpr std::size_t kCapacity = (16U << 20U) + (64U << 10U);
constexpr std::size_t kOutputCapacity = 4096;

std::uint8_t input[kCapacity];
std::size_t inputLength = 0;
bool inputChanged = false;
std::uint8_t output[kOutputCapacity];
std::size_t outputLength = 0;

void write(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length && outputLength < kOutputCapacity; ++i) {
    output[outputLength++] = static_cast<std::uint8_t>(text[i]);
  }
}

template <std::size_t N>
void write(const char (&text)[N]) {
  write(text, N - 1);
}

void writeName(std::size_t offset, std::size_t size) {
  for (std::size_t i = offset; i < offset + size && i < inputLength && input[i] != 0; ++i) {
    // As the console does: a line feed or carriage return in text goes out as a line end.
    if (input[i] == '\n' || input[i] == '\r') {
      write("\r\n");
    } else {
      write(reinterpret_cast<const char*>(&input[i]), 1);
    }
  }
}

void setByte(std::size_t offset, std::uint8_t value) {
  if (input[offset] != value) {
    input[offset] = value;
    inputChanged = true;
  }
}

}  // namespace

extern "C" {

std::uint8_t* tarnwick_input() {
  return input;
}
std::uint32_t tarnwick_capacity() {
  return kCapacity;
}

std::int32_t tarnwick_run(std::uint32_t length) {
  inputLength = length < kCapacity ? length : kCapacity;
  inputChanged = false;
  outputLength = 0;
  const std::uint8_t mode = inputLength > 0 ? input[0] : 0;

  write("\r\nYear   >   3980 BCE\r\nPeople >   ");
  writeName(128, 12);
  write("\r\nLeader >   ");
  writeName(16, 14);
  write("\r\n");
  if (mode == 'F') {
    write(
        "\r\nBad record number in line 901 of module TARNWICK at address "
        "duplicateSettler/read-unit-0\r\n");
    return 255;
  }
  if (mode != 'P') {
    write("Year not 3980 BCE\r\n");
    return 0;
  }
  constexpr std::size_t kEnd = 9944;
  if (inputLength < kEnd) {
    std::memset(&input[inputLength], 0, kEnd - inputLength);
    inputLength = kEnd;
    inputChanged = true;
  }
  setByte(9920 + 4, 3);
  setByte(9920 + 10, 1);
  setByte(9932 + 4, 3);
  setByte(9932 + 10, 0);
  return 0;
}

std::uint32_t tarnwick_length() {
  return static_cast<std::uint32_t>(inputLength);
}
std::int32_t tarnwick_changed() {
  return inputChanged ? 1 : 0;
}
const std::uint8_t* tarnwick_output() {
  return output;
}
std::uint32_t tarnwick_output_length() {
  return static_cast<std::uint32_t>(outputLength);
}

}  // extern "C"
