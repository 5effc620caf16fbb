#include "console.h"

#include <array>
#include <cstdint>
#include <optional>

#include "calls.h"
#include "file_table.h"

namespace tarnwick::dos {

namespace {

constexpr std::uint16_t kStandardInput = 0;
constexpr std::uint16_t kStandardOutput = 1;
// Long enough for the user to let go of the key that was down when the prompt came up.
constexpr std::uint32_t kPauseTicks = 3;

// The console device: a character device that is standard input or output. NUL, AUX or a printer
// are devices too, and count as redirected; a file has bit 7 clear and its drive in the low bits.
bool isConsoleDevice(std::uint16_t handle) {
  const Result information = deviceInformation(handle);
  return !information.failed && (information.value & kDeviceBit) != 0 &&
         (information.value & (kConsoleInputBit | kConsoleOutputBit)) != 0;
}

// Everything it can; a full disk or a closed device only loses the text.
void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = static_cast<std::uint16_t>(bytes.size() < 0xFFFFu ? bytes.size() : 0xFFFFu);
    const Result written = writeFile(kStandardOutput, bytes.data(), count);
    if (written.failed || written.value == 0) {
      return;
    }
    bytes.remove_prefix(written.value);
  }
}

// The number of a handle's system file table entry: the byte that INT 2Fh 1220h points to, or,
// where nobody answers it (DOSBox), the byte at the handle in the job file table that the PSP
// points to. Nothing where the handle is not open or past the table.
std::optional<std::uint8_t> fileTableNumberOf(std::uint16_t handle) {
  const FarResult job = jobFileTableEntry(handle);
  std::uint8_t number = kHandleNotOpen;
  if (!job.failed) {
    number = FarMemory(job.segment).read8(job.offset);
  } else {
    const FarMemory psp(programSegment());
    const std::uint16_t offset = psp.read16(kPspJobFileTablePointer);
    const std::uint16_t segment = psp.read16(kPspJobFileTablePointer + 2);
    if (handle >= psp.read16(kPspJobFileTableSize) || (offset == 0 && segment == 0)) {
      return std::nullopt;
    }
    number = FarMemory(segment).read8(static_cast<std::uint16_t>(offset + handle));
  }
  if (number == kHandleNotOpen) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

// The name of the file behind a handle, whose device information is `information`, as its system
// file table entry (INT 2Fh 1216h) names it; nothing where DOS shows no entry: a version without
// the calls or with a layout unknown here, a call that is not answered, or an entry that is not
// plausibly the handle's (fileTableNameIn).
std::optional<FcbName> entryNameOf(std::uint16_t handle, std::uint16_t information) {
  const DosVersion version = dosVersion();
  const std::optional<std::size_t> nameOffset = fileTableNameOffset(version.major, version.minor);
  if (!nameOffset) {
    return std::nullopt;
  }
  const std::optional<std::uint8_t> number = fileTableNumberOf(handle);
  if (!number) {
    return std::nullopt;
  }
  const FarResult system = systemFileTableEntry(*number);
  if (system.failed) {
    return std::nullopt;
  }
  const FarMemory table(system.segment);
  std::array<std::uint8_t, kFileTableEntryBytes> entry{};
  for (std::size_t i = 0; i < entry.size(); ++i) {
    entry[i] = table.read8(static_cast<std::uint16_t>(system.offset + i));
  }
  return fileTableNameIn(entry, *nameOffset, information);
}

namespace {

// Standard output's file: named like the save, its text is discarded from the start; of another
// name, as its system file table entry (INT 2Fh 1216h) names it, its text is held until an open of
// the save shows whether the save is that file (a save given on the command line by its own name,
// TARNWICK CIVIL3.SVE >> CIVIL3.SVE), by the name of the save's own entry; a FAT directory keeps
// one entry for each file and no second name for it. Anything else is written as it comes: a
// device (NUL, AUX, a printer), and a file whose entry DOS does not show, which the tool cannot
// tell from the save. DOS tells the file by its table entry alone: its length would take a seek on
// the handle that standard output shares with COMMAND.COM.
OutputFile outputFile(bool outputIsConsole) {
  if (outputIsConsole) {
    return {};
  }
  const Result information = deviceInformation(kStandardOutput);
  if (information.failed || (information.value & kDeviceBit) != 0) {
    return {};
  }
  const std::optional<FcbName> fcb = entryNameOf(kStandardOutput, information.value);
  if (!fcb) {
    return {};
  }
  const PlainName name(*fcb);
  if (outputNameOf(name.text()) == OutputName::Save) {
    return {OutputFile::Kind::File, {}, std::nullopt, OutputName::Save};
  }
  // No identity that any open could show: the name alone tells.
  constexpr std::uint64_t kNoFile = ~std::uint64_t{0};
  OutputFile file{OutputFile::Kind::File, {kNoFile, kNoFile}, std::nullopt, OutputName::Other};
  file.ownName = FinalName(name.text());
  return file;
}

bool isPlainText(std::uint8_t byte) {
  return byte >= 32 && byte <= 126;
}

void screenLineEnd(std::uint8_t page) {
  teletype(page, '\r');
  teletype(page, '\n');
}

// Plain text goes through the BIOS teletype, which wraps and scrolls. Any other byte is put into
// the cell at the cursor as its glyph, so that a 7 does not beep, an 8 does not back up and a 9
// does not tab, and the cursor is moved on by hand. Nothing here goes through DOS, which would
// look for Ctrl+C in the keyboard buffer on the way.
void writeToScreen(std::string_view text) {
  const VideoMode mode = videoMode();
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (isPlainText(byte)) {
      teletype(mode.page, byte);
      continue;
    }
    writeCharacter(mode.page, byte, 1);
    CursorPosition at = cursorPosition(mode.page);
    if (at.column + 1 < mode.columns) {
      at.column = static_cast<std::uint8_t>(at.column + 1);
      setCursorPosition(mode.page, at);
    } else {
      screenLineEnd(mode.page);  // past the last column, as the teletype would go on
    }
  }
}

}  // namespace

DosStandardOutput::DosStandardOutput()
    : isConsole_(isConsoleDevice(kStandardOutput)), output_(outputFile(isConsole_)) {}

void DosStandardOutput::put(std::string_view bytes) {
  writeAll(bytes);
}

DosConsole::DosConsole(bool outputIsConsole)
    : inputIsConsole_(isConsoleDevice(kStandardInput)), outputIsConsole_(outputIsConsole) {}

void DosConsole::write(std::string_view text) {
  writeToScreen(text);
}

void DosConsole::writeLineEnd() {
  screenLineEnd(videoMode().page);
}

void DosConsole::writePlainLine(std::string_view line) {
  write(line);
  writeLineEnd();
}

// The BIOS's column count, also when the output goes to a file: the console is where the user sees
// the run.
int DosConsole::width() {
  return videoMode().columns;
}

void DosConsole::placeCursorAtColumn(int column) {
  if (column < 1) {
    return;
  }
  const VideoMode mode = videoMode();
  CursorPosition at = cursorPosition(mode.page);
  at.column = static_cast<std::uint8_t>(column <= mode.columns ? column - 1 : mode.columns - 1);
  setCursorPosition(mode.page, at);
}

void DosConsole::waitForKey() {
  const FarMemory bios(kBiosDataSegment);
  const std::uint32_t start = bios.read32(kBiosTimerTicks);
  while (bios.read32(kBiosTimerTicks) - start < kPauseTicks) {
  }
  // 07h reads without echo and without the Ctrl+C check, so Ctrl+C is a key like any other.
  if (flushThenReadKey() == 0) {
    readKeyNoEcho();  // an extended key's scan code
  }
  flushKeyboard();
}

}  // namespace tarnwick::dos
