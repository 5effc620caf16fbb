#include "tests/dos/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "dos/interruptions.h"

namespace tarnwick::dos::testing {

namespace {

DosMachine* currentMachine = nullptr;

// DOS's error codes that the machine gives of itself.
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInvalidAccessCode = 12;

// Device information words: CON is standard input and output; a file shows its drive, and bit 6
// until it is written.
constexpr std::uint16_t kConsoleWord = 0x80D3;
constexpr std::uint16_t kAuxWord = 0x80C0;
constexpr std::uint16_t kPrinterWord = 0xA8C0;
constexpr std::uint16_t kNulWord = 0x8084;
constexpr std::uint16_t kConsoleBits = 0x03;  // standard input, standard output
constexpr std::uint16_t kNotWrittenBit = 0x40;

// Where the job file table lies in the program's PSP, and the first system file table block.
constexpr std::uint16_t kJobFileTableOffset = 0x18;
constexpr std::uint16_t kFileTableOffset = 0x00CC + 6;  // after the block's link and count

// Where DOS and the BIOS keep their own handlers of the vectors that a program hooks.
constexpr FarAddress kDosCtrlBreak{0xFF53, 0xF000};
constexpr FarAddress kDosCtrlC{0x0123, 0x0A1C};
constexpr FarAddress kDosCriticalError{0x0456, 0x0A1C};

constexpr std::uint32_t addressOf(std::uint16_t segment, std::uint16_t offset) {
  return std::uint32_t{segment} * 16 + offset;
}
constexpr std::uint32_t kBiosTicksAddress = addressOf(kBiosDataSegment, kBiosTimerTicks);

std::string capitals(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// "CIVIL0.SVE" as a table entry holds it: "CIVIL0  SVE".
std::array<char, 11> fcbOf(std::string_view name) {
  std::array<char, 11> fcb{};
  fcb.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  std::copy_n(stem.begin(), std::min<std::size_t>(stem.size(), 8), fcb.begin());
  std::copy_n(extension.begin(), std::min<std::size_t>(extension.size(), 3), fcb.begin() + 8);
  return fcb;
}

}  // namespace

DosMachine::DosMachine() : cells_(std::size_t{kRows} * columns_, ' ') {
  EXPECT_EQ(currentMachine, nullptr) << "one DOS machine at a time";
  currentMachine = this;
  freeBytes.fill(std::size_t{1} << 20);
  jobFileTable_.fill(kHandleNotOpen);
  // AUX, CON and PRN, as DOS opens them for every program: handles 0 to 2 on CON.
  fileTable_[0] = OpenFile{.device = "AUX     ", .deviceWord = kAuxWord, .handles = 1};
  fileTable_[1] = OpenFile{.device = "CON     ", .deviceWord = kConsoleWord, .handles = 3};
  fileTable_[2] = OpenFile{.device = "PRN     ", .deviceWord = kPrinterWord, .handles = 1};
  jobFileTable_[0] = 1;
  jobFileTable_[1] = 1;
  jobFileTable_[2] = 1;
  jobFileTable_[3] = 0;
  jobFileTable_[4] = 2;
  for (std::size_t i = 0; i < vectors_.size(); ++i) {
    vectors_.at(i) = {static_cast<std::uint16_t>(i * 4), 0xF000};
  }
  vectors_[0x1B] = kDosCtrlBreak;
  vectors_[0x23] = kDosCtrlC;
  vectors_[0x24] = kDosCriticalError;
  vectorsAtStart_ = vectors_;
}

DosMachine::~DosMachine() {
  currentMachine = nullptr;
}

DosMachine& DosMachine::current() {
  if (currentMachine == nullptr) {
    ADD_FAILURE() << "a DOS call with no DOS machine set up";
    std::abort();
  }
  return *currentMachine;
}

Bytes DiskFile::contents() const {
  Bytes bytes(data.begin(),
              data.begin() + static_cast<std::ptrdiff_t>(std::min(size, data.size())));
  bytes.resize(size, 0);
  return bytes;
}

DiskFile& DosMachine::addFile(DiskFile file) {
  file.name = capitals(file.name);
  file.size = file.data.size();
  return files_.emplace_back(std::move(file));
}

void DosMachine::redirect(std::uint16_t handle, const OpenFile& entry) {
  auto* const free = std::find_if(fileTable_.begin(), fileTable_.end(),
                                  [](const std::optional<OpenFile>& taken) { return !taken; });
  ASSERT_NE(free, fileTable_.end());
  *free = entry;
  fileTable_.at(jobFileTable_.at(handle))->handles--;
  jobFileTable_.at(handle) = static_cast<std::uint8_t>(free - fileTable_.begin());
}

DosMachine::OpenFile DosMachine::deviceEntry(Device device, std::uint8_t mode) {
  switch (device) {
    case Device::Nul:
      return OpenFile{.device = "NUL     ", .deviceWord = kNulWord, .mode = mode};
    case Device::Aux:
      return OpenFile{.device = "AUX     ", .deviceWord = kAuxWord, .mode = mode};
    case Device::Printer:
      break;
  }
  return OpenFile{.device = "PRN     ", .deviceWord = kPrinterWord, .mode = mode};
}

void DosMachine::redirectOutput(DiskFile& file, bool append) {
  if (!append) {
    file.data.clear();
    file.size = 0;
  }
  redirect(1, OpenFile{.file = &file,
                       .mode = 1,
                       .position = static_cast<std::uint32_t>(file.size),
                       .size = file.size,
                       .written = file.written});
}

void DosMachine::redirectOutput(Device device) {
  redirect(1, deviceEntry(device, 1));
}

void DosMachine::redirectInput(DiskFile& file) {
  redirect(0, OpenFile{.file = &file, .mode = 0, .size = file.size, .written = file.written});
}

void DosMachine::redirectInput(Device device) {
  redirect(0, deviceEntry(device, 0));
}

void DosMachine::endProgram() {
  for (std::uint16_t handle = 0; handle < kHandles; ++handle) {
    if (jobFileTable_.at(handle) != kHandleNotOpen) {
      release(handle);
    }
  }
}

Routine DosMachine::routineAt(std::uint8_t vector) const {
  const FarAddress address = vectors_.at(vector);
  const auto isAt = [&](const void* routine) {
    const auto found = std::find(nearAddresses_.begin(), nearAddresses_.end(), routine);
    if (found == nearAddresses_.end()) {
      return false;
    }
    const FarAddress at = farAddressAt(static_cast<std::size_t>(found - nearAddresses_.begin()));
    return address.offset == at.offset && address.segment == at.segment;
  };
  if (isAt(reinterpret_cast<const void*>(&dosCriticalErrorHandler))) {
    return Routine::CriticalError;
  }
  if (isAt(reinterpret_cast<const void*>(&dosIgnoreInterrupt))) {
    return Routine::Ignore;
  }
  return Routine::NotTheProgramsOwn;
}

std::uint8_t DosMachine::raiseCriticalError(std::uint8_t drive, std::uint8_t code, bool writing) {
  ++criticalErrorsRaised_;
  // A disk error in the data area (bits 1 and 2), with fail, retry and ignore allowed (bits 3 to
  // 5); bit 0 for a write. DI's high byte is left as it was, which DOS does not define.
  registers.ah = static_cast<std::uint8_t>(0x38 | 0x06 | (writing ? 1 : 0));
  registers.al = drive;
  registers.di = static_cast<std::uint16_t>(0xA700 | code);
  switch (routineAt(0x24)) {
    case Routine::CriticalError:
      dosCriticalErrorHandler();
      break;
    case Routine::Ignore:
      dosIgnoreInterrupt();
      break;
    case Routine::NotTheProgramsOwn:
      ADD_FAILURE() << "INT 24h reached a handler that is not the program's: DOS's own would ask "
                       "\"Abort, Retry, Fail?\" in the middle of the run";
      registers.al = kFail;
      break;
  }
  return registers.al;
}

std::string DosMachine::screenText() const {
  std::vector<std::string> rows;
  for (std::size_t row = 0; row < kRows; ++row) {
    const auto start = cells_.begin() + static_cast<std::ptrdiff_t>(row * columns_);
    std::string text(start, start + columns_);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  while (!rows.empty() && rows.back().empty()) {
    rows.pop_back();
  }
  std::string text;
  for (const std::string& row : rows) {
    text += row + "\n";
  }
  return text;
}

// --- files ---

// The failing result of a call that the faults name, after the critical error that comes first
// where one does; nothing where the call goes ahead.
std::optional<std::uint16_t> DosMachine::failure(Call call, std::string_view name,
                                                 std::uint8_t drive, bool writing, int retries) {
  faultCalls_.resize(faults.size());
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const Fault& fault = faults[i];
    if (fault.call != call || capitals(fault.name) != name) {
      continue;
    }
    const int nth = ++faultCalls_[i];
    if (nth < fault.nth || nth >= fault.nth + fault.times) {
      continue;
    }
    if (fault.critical) {
      const std::uint8_t answer = raiseCriticalError(drive, *fault.critical, writing);
      if (answer == kIgnore) {
        return std::nullopt;
      }
      if (answer == kRetry) {
        if (retries >= 8) {
          ADD_FAILURE() << "INT 24h answered \"retry\" " << retries << " times in a row";
        } else {
          return failure(call, name, drive, writing, retries + 1);
        }
      } else if (answer == kTerminate) {
        ADD_FAILURE() << "INT 24h answered \"terminate\": DOS would end the program through "
                         "INT 23h, the save left as the call found it";
      } else if (answer != kFail) {
        ADD_FAILURE() << "INT 24h answered " << int{answer} << ", which is no answer";
      }
    }
    lastError_ = {fault.extended != 0 ? fault.extended : fault.code, 0, 0, 0};
    return fault.code;
  }
  return std::nullopt;
}

Result DosMachine::failed(std::uint16_t code) {
  lastError_ = {code, 0, 0, 0};
  return {code, true};
}

DosMachine::OpenFile* DosMachine::openFileOf(std::uint16_t handle) {
  if (handle >= kHandles || jobFileTable_.at(handle) == kHandleNotOpen) {
    return nullptr;
  }
  std::optional<OpenFile>& entry = fileTable_.at(jobFileTable_.at(handle));
  return entry ? &*entry : nullptr;
}

std::string_view DosMachine::nameOf(const OpenFile& entry) {
  return entry.file != nullptr ? std::string_view(entry.file->name) : entry.device;
}

void DosMachine::release(std::uint16_t handle) {
  std::optional<OpenFile>& entry = fileTable_.at(jobFileTable_.at(handle));
  jobFileTable_.at(handle) = kHandleNotOpen;
  if (--entry->handles > 0) {
    return;
  }
  // The handle that wrote puts its size and a new time into the directory entry as it closes.
  putInDirectory(*entry);
  entry.reset();
}

void DosMachine::putInDirectory(OpenFile& entry) {
  if (entry.file != nullptr && entry.changed) {
    entry.file->size = entry.size;
    entry.file->written += 2;  // two seconds later
  }
}

Result DosMachine::commit(std::uint16_t handle) {
  constexpr std::uint16_t kInvalidFunction = 1;
  ++commits_;
  if (version.major < 3 || (version.major == 3 && version.minor < 30)) {
    return failed(kInvalidFunction);
  }
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return failed(kInvalidHandle);
  }
  if (const std::optional<std::uint16_t> code = failure(
          Call::Commit, nameOf(*entry), entry->file != nullptr ? entry->file->drive : 0, true)) {
    return {*code, true};
  }
  putInDirectory(*entry);
  return {0, false};
}

// Only the current directory's files and folders are known, each by its name alone.
Result DosMachine::attributes(const char* asciizPath) {
  constexpr std::uint16_t kDirectory = 0x10;
  constexpr std::uint16_t kReadOnlyAttribute = 0x01;
  const std::string name = capitals(asciizPath);
  const auto found = std::find_if(files_.begin(), files_.end(), [&](const DiskFile& file) {
    return file.inCurrentDirectory && file.name == name;
  });
  if (found == files_.end()) {
    return failed(kFileNotFound);
  }
  return {static_cast<std::uint16_t>((found->isDirectory ? kDirectory : 0) |
                                     (found->readOnly ? kReadOnlyAttribute : 0)),
          false};
}

Result DosMachine::open(const char* asciizName, std::uint8_t mode) {
  const std::string name = capitals(asciizName);
  if (const std::optional<std::uint16_t> code = failure(Call::Open, name, 2, false)) {
    return {*code, true};
  }
  const auto found = std::find_if(files_.begin(), files_.end(), [&](const DiskFile& file) {
    return file.inCurrentDirectory && file.name == name;
  });
  if (found == files_.end()) {
    return failed(kFileNotFound);
  }
  if (found->isDirectory || (found->readOnly && mode != kReadOnly)) {
    return failed(kAccessDenied);
  }
  if (mode > kReadWrite) {
    return failed(kInvalidAccessCode);
  }
  auto* const handle = std::find(jobFileTable_.begin(), jobFileTable_.end(), kHandleNotOpen);
  auto* const entry = std::find_if(fileTable_.begin(), fileTable_.end(),
                                   [](const std::optional<OpenFile>& e) { return !e; });
  if (handle == jobFileTable_.end() || entry == fileTable_.end()) {
    return failed(kTooManyOpenFiles);
  }
  *entry = OpenFile{.file = &*found, .mode = mode, .size = found->size, .written = found->written};
  *handle = static_cast<std::uint8_t>(entry - fileTable_.begin());
  return {static_cast<std::uint16_t>(handle - jobFileTable_.begin()), false};
}

Result DosMachine::close(std::uint16_t handle) {
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return failed(kInvalidHandle);
  }
  const std::optional<std::uint16_t> code = failure(
      Call::Close, nameOf(*entry), entry->file != nullptr ? entry->file->drive : 0, entry->changed);
  release(handle);  // whatever the close reports
  if (code) {
    return {*code, true};
  }
  return {0, false};
}

Result DosMachine::read(std::uint16_t handle, void* buffer, std::uint16_t count) {
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return failed(kInvalidHandle);
  }
  if (entry->file == nullptr) {
    ADD_FAILURE() << "a read of the device " << entry->device;
    return failed(kAccessDenied);
  }
  if (const std::optional<std::uint16_t> code =
          failure(Call::Read, nameOf(*entry), entry->file->drive, false)) {
    return {*code, true};
  }
  if (entry->mode == 1) {
    return failed(kAccessDenied);
  }
  const std::size_t left = entry->position < entry->size ? entry->size - entry->position : 0;
  const std::size_t taken = std::min<std::size_t>(count, left);
  auto* into = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < taken; ++i) {
    const std::size_t at = entry->position + i;
    into[i] = at < entry->file->data.size() ? entry->file->data[at] : 0;
  }
  entry->position += static_cast<std::uint32_t>(taken);
  return {static_cast<std::uint16_t>(taken), false};
}

Result DosMachine::write(std::uint16_t handle, const void* buffer, std::uint16_t count) {
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return failed(kInvalidHandle);
  }
  if (entry->file == nullptr) {
    // The tool writes to the console through the BIOS only.
    if ((entry->deviceWord & kConsoleBits) != 0) {
      ADD_FAILURE() << "a write through DOS to the device " << entry->device;
    } else {
      deviceText_.append(static_cast<const char*>(buffer), count);
    }
    return {count, false};
  }
  DiskFile& file = *entry->file;
  if (const std::optional<std::uint16_t> code =
          failure(Call::Write, nameOf(*entry), file.drive, true)) {
    return {*code, true};
  }
  if (entry->mode == kReadOnly) {
    return failed(kAccessDenied);
  }
  // Clusters up to the end of what is written, as far as the free space goes.
  const std::size_t end = std::size_t{entry->position} + count;
  if (end > file.data.size()) {
    std::size_t& free = freeBytes.at(file.drive);
    const std::size_t room = file.data.size() + free;
    if (room < entry->position) {
      return {0, false};
    }
    const std::size_t reached = std::min(end, room);
    free -= reached - file.data.size();
    file.data.resize(reached, 0);
  }
  entry->changed = true;
  if (count == 0) {  // the file's length becomes the position
    entry->size = entry->position;
    return {0, false};
  }
  const std::size_t taken = std::min<std::size_t>(count, file.data.size() - entry->position);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::copy_n(bytes, taken, file.data.begin() + entry->position);
  entry->position += static_cast<std::uint32_t>(taken);
  entry->size = std::max<std::size_t>(entry->size, entry->position);
  return {static_cast<std::uint16_t>(taken), false};
}

SeekResult DosMachine::seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return {0, failed(kInvalidHandle).value, true};
  }
  if (const std::optional<std::uint16_t> code = failure(
          Call::Seek, nameOf(*entry), entry->file != nullptr ? entry->file->drive : 0, false)) {
    return {0, *code, true};
  }
  std::int64_t from = 0;
  if (origin == 1) {
    from = entry->position;
  } else if (origin == kFromEnd) {
    from = static_cast<std::int64_t>(entry->size);
  } else if (origin != kFromStart) {
    return {0, failed(1).value, true};  // invalid function
  }
  // From the start, CX:DX is a distance of 32 bits without a sign.
  const std::int64_t distance =
      origin == kFromStart ? std::int64_t{static_cast<std::uint32_t>(offset)} : offset;
  const std::int64_t position = from + distance;
  if (position < 0 || position > 0xFFFFFFFF) {
    ADD_FAILURE() << "a seek to " << position << ", outside any file";
    return {0, failed(25).value, true};
  }
  entry->position = static_cast<std::uint32_t>(position);
  return {entry->position, 0, false};
}

DateTime DosMachine::dateTime(std::uint16_t handle) {
  OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return {0, 0, failed(kInvalidHandle).value, true};
  }
  if (const std::optional<std::uint16_t> code = failure(
          Call::DateTime, nameOf(*entry), entry->file != nullptr ? entry->file->drive : 0, false)) {
    return {0, 0, *code, true};
  }
  return {static_cast<std::uint16_t>(entry->written >> 16),
          static_cast<std::uint16_t>(entry->written), 0, false};
}

Result DosMachine::deviceInformation(std::uint16_t handle) {
  const OpenFile* entry = openFileOf(handle);
  if (entry == nullptr) {
    return failed(kInvalidHandle);
  }
  if (entry->file == nullptr) {
    return {entry->deviceWord, false};
  }
  const bool remote = remoteOutput && jobFileTable_[1] == jobFileTable_.at(handle);
  return {static_cast<std::uint16_t>(entry->file->drive | (entry->changed ? 0 : kNotWrittenBit) |
                                     (remote ? 0x8000 : 0)),
          false};
}

// --- DOS's tables ---

FarResult DosMachine::internalCall(std::uint16_t function, std::uint16_t argument) {
  constexpr FarResult kNotAnswered{0, 0, true};  // the carry and ES:DI as they went in
  if (function == 0x1220) {
    if (!answersJobFileTable || argument >= kHandles) {
      return kNotAnswered;  // or, for a handle past the table, failed with error 6
    }
    // DOS's own table, wherever INT 21h 67h has put it.
    const bool moved = jobFileTableAt.segment != 0 || jobFileTableAt.offset != 0;
    const FarAddress table =
        moved ? jobFileTableAt : FarAddress{kJobFileTableOffset, kProgramSegment};
    const auto offset = static_cast<std::uint16_t>(table.offset + argument);
    putFar(table.segment, offset, jobFileTable_.at(argument));
    return {offset, table.segment, false};
  }
  if (function == 0x1216) {
    if (argument >= kFileTableEntries) {
      return kNotAnswered;
    }
    putFileTableEntry(static_cast<std::uint8_t>(argument));
    return {static_cast<std::uint16_t>(kFileTableOffset + argument * entryBytes()),
            kFileTableSegment, false};
  }
  ADD_FAILURE() << "INT 2Fh AX=" << std::hex << function << "h, which the machine does not know";
  return kNotAnswered;
}

// 38h bytes an entry in DOS 3.0, 35h in DOS 3.1 to 3.3x, 3Bh from DOS 4.0 on.
std::uint16_t DosMachine::entryBytes() const {
  if (version.major == 3 && version.minor == 0) {
    return 0x38;
  }
  return version.major >= 4 ? 0x3B : 0x35;
}

// Entry `number` as DOS lays it out, by the offsets in Ralf Brown's list; DOSBox's stand-in has
// bit 6 and the drive as its device information, the name, and nothing in the directory fields.
void DosMachine::putFileTableEntry(std::uint8_t number) {
  std::vector<std::uint8_t> entry(entryBytes(), 0);
  const auto putWord = [&entry](std::size_t at, std::uint32_t value) {
    entry.at(at) = static_cast<std::uint8_t>(value);
    entry.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
  };
  const std::optional<OpenFile>& open = fileTable_.at(number);
  // DOS 3.0 keeps the directory entry's offset in a word at 1Fh, and the name a byte later.
  const std::size_t nameAt = version.major == 3 && version.minor == 0 ? 0x21 : 0x20;
  if (open) {
    // DOSBox puts the count of handles in as a byte.
    if (realFileTableEntries) {
      putWord(0x00, open->handles);
    } else {
      entry.at(0x00) = static_cast<std::uint8_t>(open->handles);
    }
    putWord(0x02, open->mode);
    const std::string_view name = nameOf(*open);
    std::array<char, 11> fcb = open->file != nullptr ? fcbOf(name) : fcbOf(name.substr(0, 8));
    const bool remote = open->file != nullptr && remoteOutput && jobFileTable_[1] == number;
    if (remote && redirectorName) {
      std::copy_n(redirectorName->begin(), fcb.size(), fcb.begin());
    }
    std::copy(fcb.begin(), fcb.end(), entry.begin() + static_cast<std::ptrdiff_t>(nameAt));
    if (open->file == nullptr) {
      putWord(0x05, open->deviceWord);
    } else if (remote) {
      putWord(0x05, 0x8000 | open->file->drive);
      putWord(0x19, 0xBEEF);  // the redirector's record
    } else if (!realFileTableEntries) {
      putWord(0x05, kNotWrittenBit | open->file->drive);
    } else {
      const DiskFile& file = *open->file;
      putWord(0x05, file.drive | (open->changed ? 0 : kNotWrittenBit));
      putWord(0x0B, 0x0345);  // the first cluster
      putWord(0x0D, open->written);
      putWord(0x0F, open->written >> 16);
      putWord(0x11, static_cast<std::uint32_t>(open->size));
      putWord(0x13, static_cast<std::uint32_t>(open->size >> 16));
      putWord(0x15, open->position);
      putWord(0x17, open->position >> 16);
      putWord(0x19, open->position / 2048);  // the cluster last reached, counted in the file
      if (version.major >= 4) {
        putWord(0x1B, file.directorySector);
        putWord(0x1D, file.directorySector >> 16);
      } else {
        putWord(0x1B, 0x0345 + open->position / 2048);  // that cluster on the disk
        putWord(0x1D, file.directorySector);
      }
      if (nameAt == 0x21) {
        putWord(0x1F, file.directoryIndex * 32u);
      } else {
        entry.at(0x1F) = file.directoryIndex;
      }
      putWord(nameAt + 0x11, kProgramSegment);  // the owner's PSP
    }
  }
  const auto offset = static_cast<std::uint16_t>(kFileTableOffset + number * entryBytes());
  for (std::size_t i = 0; i < entry.size(); ++i) {
    putFar(kFileTableSegment, static_cast<std::uint16_t>(offset + i), entry[i]);
  }
}

// --- the program's memory and the BIOS's ---

// The near addresses that have been asked for, at offsets of their own from 100h on.
FarAddress DosMachine::farAddressOf(const void* nearAddress) {
  auto found = std::find(nearAddresses_.begin(), nearAddresses_.end(), nearAddress);
  if (found == nearAddresses_.end()) {
    nearAddresses_.push_back(nearAddress);
    found = nearAddresses_.end() - 1;
  }
  return farAddressAt(static_cast<std::size_t>(found - nearAddresses_.begin()));
}

FarAddress DosMachine::farAddressAt(std::size_t index) {
  return {static_cast<std::uint16_t>(0x100 + 0x10 * index), kProgramSegment};
}

void DosMachine::putFar(std::uint16_t segment, std::uint16_t offset, std::uint8_t byte) {
  farMemory_[addressOf(segment, offset)] = byte;
}

std::uint8_t DosMachine::readFar8(std::uint16_t segment, std::uint16_t offset) {
  const std::uint32_t address = addressOf(segment, offset);
  if (address >= kBiosTicksAddress && address < kBiosTicksAddress + 4) {
    return static_cast<std::uint8_t>(biosTicks_ >> (8 * (address - kBiosTicksAddress)));
  }
  // The PSP's count of job file table entries and its pointer to the table, and the table where
  // that points, as it is now.
  const std::uint32_t psp = addressOf(kProgramSegment, 0);
  const std::array<std::uint8_t, 6> pointer{static_cast<std::uint8_t>(kHandles),
                                            0,
                                            static_cast<std::uint8_t>(jobFileTableAt.offset),
                                            static_cast<std::uint8_t>(jobFileTableAt.offset >> 8),
                                            static_cast<std::uint8_t>(jobFileTableAt.segment),
                                            static_cast<std::uint8_t>(jobFileTableAt.segment >> 8)};
  if (address >= psp + kPspJobFileTableSize && address < psp + kPspJobFileTableSize + 6) {
    return pointer.at(address - psp - kPspJobFileTableSize);
  }
  const std::uint32_t table = addressOf(jobFileTableAt.segment, jobFileTableAt.offset);
  if ((jobFileTableAt.segment != 0 || jobFileTableAt.offset != 0) && address >= table &&
      address < table + kHandles) {
    return jobFileTable_.at(address - table);
  }
  if (address >= psp + 0x18 && address < psp + 0x18 + kHandles) {
    ADD_FAILURE() << "a read of the PSP's own job file table, which INT 21h 67h has moved";
    return kHandleNotOpen;
  }
  const auto found = farMemory_.find(address);
  if (found == farMemory_.end()) {
    ADD_FAILURE() << "a read at " << std::hex << segment << ":" << offset
                  << ", where the machine put nothing";
    return 0;
  }
  return found->second;
}

// The BIOS clock moves a tick each time it is read, so that a wait for it ends.
std::uint32_t DosMachine::readFar32(std::uint16_t segment, std::uint16_t offset) {
  if (addressOf(segment, offset) == kBiosTicksAddress) {
    return biosTicks_++;
  }
  std::uint32_t value = 0;
  for (std::uint16_t i = 0; i < 4; ++i) {
    value |= std::uint32_t{readFar8(segment, static_cast<std::uint16_t>(offset + i))} << (8 * i);
  }
  return value;
}

// A key from the type-ahead buffer, or else the next one typed. A program that waits with none
// to come would wait for ever: that fails the test and reads a CR.
std::uint8_t DosMachine::readKey(bool flushFirst) {
  if (flushFirst) {
    typeAhead.clear();
  }
  if (typeAhead.empty() && !typedLater.empty()) {
    typeAhead.push_back(typedLater.front());
    typedLater.pop_front();
  }
  if (typeAhead.empty()) {
    ADD_FAILURE() << "the program waited for a key, and none was typed";
    return '\r';
  }
  const std::uint8_t key = typeAhead.front();
  typeAhead.pop_front();
  return key;
}

void DosMachine::setVideoMode(std::uint8_t mode) {
  mode_ = mode;
  columns_ = mode <= 1 ? 40 : 80;
  cells_.assign(std::size_t{kRows} * columns_, ' ');
  cursor_ = {0, 0};
}

CursorPosition DosMachine::cursorOf(std::uint8_t page) const {
  EXPECT_EQ(page, 0) << "the program asked for the cursor of a page that is not shown";
  return cursor_;
}

void DosMachine::setCursor(std::uint8_t page, CursorPosition position) {
  EXPECT_EQ(page, 0) << "the program moved the cursor of a page that is not shown";
  EXPECT_TRUE(position.row < kRows && position.column < columns_)
      << "the cursor moved off the screen, to " << int{position.row} << ", "
      << int{position.column};
  cursor_ = position;
}

void DosMachine::putCharacter(std::uint8_t page, std::uint8_t character, std::uint16_t count) {
  EXPECT_EQ(page, 0) << "the program wrote on a page that is not shown";
  const std::size_t at = std::size_t{cursor_.row} * columns_ + cursor_.column;
  for (std::size_t i = 0; i < count && at + i < cells_.size(); ++i) {
    cells_[at + i] = character;
  }
}

void DosMachine::lineFeed() {
  if (cursor_.row + 1 < kRows) {
    ++cursor_.row;
    return;
  }
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), ' ');
}

void DosMachine::teletype(std::uint8_t page, std::uint8_t character) {
  EXPECT_EQ(page, 0) << "the program wrote on a page that is not shown";
  switch (character) {
    case '\a':
      return;
    case '\b':
      if (cursor_.column > 0) {
        --cursor_.column;
      }
      return;
    case '\n':
      lineFeed();
      return;
    case '\r':
      cursor_.column = 0;
      return;
    default:
      break;
  }
  putCharacter(page, character, 1);
  if (++cursor_.column == columns_) {
    cursor_.column = 0;
    lineFeed();
  }
}

}  // namespace tarnwick::dos::testing
