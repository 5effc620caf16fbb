#include "file_system.h"

#include <array>
#include <cstdint>

#include "calls.h"
#include "console.h"
#include "error_table.h"
#include "file_table.h"
#include "interruptions.h"
#include "save/ascii_case.h"

namespace tarnwick::dos {

namespace {

// The longest name DOS takes in one path component: 8 letters, the dot, 3 letters.
constexpr std::size_t kLongestName = 12;
// DOS files end below 2 GiB; an offset beyond is no place in any file.
constexpr std::int64_t kLargestOffset = 0x7FFFFFFF;

// The tool's error for a failed call that returned `code`. Behind a failure that a critical
// error caused, the handler answered "fail" and the call returned only that; the extended error
// says what the device reported.
ErrorNumber errorOf(std::uint16_t code) {
  const int handlerCode = criticalErrorCode();
  if (handlerCode >= 0 || code == kFailOnCriticalError) {
    code = errorBehindCriticalError(extendedError().code, handlerCode);
  }
  return errorFromDos(code);
}

std::uint16_t dosHandle(FileHandle handle) {
  return static_cast<std::uint16_t>(handle.value);
}

// One DOS read or write moves at most 65535 bytes; the views never ask for more than 12.
std::uint16_t clampedCount(std::size_t size) {
  return static_cast<std::uint16_t>(size < 0xFFFFu ? size : 0xFFFFu);
}

FileResult<void> seekTo(std::uint16_t handle, std::int64_t offset) {
  if (offset < 0 || offset > kLargestOffset) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  clearCriticalError();
  const SeekResult moved = seekFile(handle, static_cast<std::int32_t>(offset), kFromStart);
  if (moved.failed) {
    return failWith(errorOf(moved.error));
  }
  return {};
}

bool isSeparator(char c) {
  return c == '\\' || c == '/' || c == ':';
}

// Whether a path's last part is a DOS name as DOS keeps it: at most 8 characters, then at most a
// dot and 3. DOS cuts a longer one to another name (CIVILSAVE1.SVE to CIVILSAV.SVE), which could be
// another save.
bool fitsEightThree(std::string_view last) {
  if (last == "." || last == "..") {
    return true;
  }
  const std::size_t dot = last.find('.');
  const std::string_view base = last.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
  constexpr std::size_t kBase = 8;
  constexpr std::size_t kExtension = 3;
  return base.size() <= kBase && extension.size() <= kExtension &&
         extension.find('.') == std::string_view::npos;
}

}  // namespace

// Standard output is told from the save by the name in its table entry alone (console.cpp). DOS
// keeps no links and ignores case, and a name it takes (8.3, or refused) is the one its entry
// holds, so the file that goes by a name is named so, in capitals: that is all a lookup tells, with
// no call, and no identity that standard output could show.
LookedUp DosFileSystem::lookUp(std::string_view name) {
  std::array<char, kLongestName> capitals{};
  const std::size_t length = name.size() < capitals.size() ? name.size() : capitals.size();
  for (std::size_t i = 0; i < length; ++i) {
    capitals[i] = toUpperAscii(name[i]);
  }
  return {LookedUp::Kind::File,
          FoundFile{{0, 0}, std::nullopt, FinalName(std::string_view(capitals.data(), length))}};
}

// A drive alone (A:) or a path that ends in a separator names a folder, which INT 21h 4300h may
// not look at (a root has no entry in DOS itself, DOSBox answers for one): there its NUL device,
// which every folder of a drive shows, tells that the folder is there.
PathIs DosPaths::examine(std::string_view path) {
  Path asked{};
  if (path.size() + 3 > asked.size() - 1) {
    return {PathIs::Kind::Untold, PathTrouble::TooLong};
  }
  const std::size_t last = [&] {
    for (std::size_t i = path.size(); i > 0; --i) {
      if (isSeparator(path[i - 1])) {
        return i;
      }
    }
    return std::size_t{0};
  }();
  const bool folderAlone = !path.empty() && last == path.size();
  if (!folderAlone && !fitsEightThree(path.substr(last))) {
    return {PathIs::Kind::Untold, PathTrouble::NotEightThree};
  }
  std::size_t at = 0;
  for (const char c : path) {
    asked[at++] = c;
  }
  clearCriticalError();
  Result found = fileAttributes(asked.data());
  if (found.failed && folderAlone) {
    for (const char c : std::string_view("NUL")) {
      asked[at++] = c;
    }
    clearCriticalError();
    found = fileAttributes(asked.data());
  }
  if (!found.failed) {
    constexpr std::uint16_t kFolderBit = 0x10;
    return {
        folderAlone || (found.value & kFolderBit) != 0 ? PathIs::Kind::Folder : PathIs::Kind::File,
        {}};
  }
  switch (errorOf(found.value)) {
    case ErrorNumber::FileNotFound:
    case ErrorNumber::PathNotFound:
    case ErrorNumber::DeviceUnavailable:  // no such drive
      return {PathIs::Kind::Nothing, {}};
    case ErrorNumber::DiskNotReady:
      return {PathIs::Kind::Untold, PathTrouble::NotReady};
    default:
      return {PathIs::Kind::Untold, PathTrouble::Other};
  }
}

// DOS cannot hold a folder open: the folder's path stands before every name, and as one program
// runs at a time there, nothing renames it meanwhile.
void DosFileSystem::useFolder(std::string_view folder, NameMatch /*match*/) {
  folderLength_ = 0;
  for (const char c : folder) {
    if (folderLength_ < folder_.size()) {
      folder_[folderLength_++] = c;
    }
  }
  if (folderLength_ > 0 && !isSeparator(folder_[folderLength_ - 1]) &&
      folderLength_ < folder_.size()) {
    folder_[folderLength_++] = '\\';
  }
}

// One program runs at a time on DOS, so there is no run lock to take; where SHARE or a network
// holds the file for another, the open or the read itself fails with a sharing or lock violation
// (32, 33), "Permission denied".
FileResult<Opened> DosFileSystem::openExisting(std::string_view name, Access access,
                                               RunLock /*lock*/) {
  if (name.empty() || name.size() > kLongestName || folderLength_ + name.size() >= kLongestPath) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  Path capitals{};
  for (std::size_t i = 0; i < folderLength_; ++i) {
    capitals[i] = toUpperAscii(folder_[i]);
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    capitals[folderLength_ + i] = toUpperAscii(name[i]);
  }
  clearCriticalError();
  // 3Dh opens only what exists; no open of the tool ever creates a file.
  const Result opened =
      openFile(capitals.data(), access == Access::ReadOnly ? kReadOnly : kReadWrite);
  if (opened.failed) {
    return failWith(errorOf(opened.value));
  }
  // A device (CON, NUL, a printer) answers to any extension; it is no save.
  const Result information = deviceInformation(opened.value);
  if (information.failed || (information.value & kDeviceBit) != 0) {
    closeFile(opened.value);
    return failWith(ErrorNumber::PathFileAccessError);
  }
  // DOS tells no file apart but by its name: the file it reached is named by its file table entry
  // (finalNameOf), with no identity that standard output could show.
  return Opened{FileHandle{opened.value}, FoundFile{{0, 0}, std::nullopt, {}}, std::nullopt};
}

FileResult<std::size_t> DosFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                              std::span<std::uint8_t> into) {
  if (const FileResult<void> moved = seekTo(dosHandle(handle), offset); !moved) {
    return failWith(moved.error());
  }
  clearCriticalError();
  const Result read = readFile(dosHandle(handle), into.data(), clampedCount(into.size()));
  if (read.failed) {
    return failWith(errorOf(read.value));
  }
  return std::size_t{read.value};
}

FileResult<std::size_t> DosFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                               std::span<const std::uint8_t> bytes) {
  if (const FileResult<void> moved = seekTo(dosHandle(handle), offset); !moved) {
    return failWith(moved.error());
  }
  if (bytes.empty()) {
    return std::size_t{0};  // a write of no bytes would cut the file at the offset
  }
  clearCriticalError();
  const Result written = writeFile(dosHandle(handle), bytes.data(), clampedCount(bytes.size()));
  if (written.failed) {
    return failWith(errorOf(written.value));
  }
  return std::size_t{written.value};
}

// DOS has no call that gives a handle's file, no device and index, no inode; the system file table
// entry gives a name, which tells standard output from the save (console.cpp), nothing more, and
// DOSBox's stand-in entry no directory entry. So every handle reports the same constants here and
// looks like the same file: the check that a later open reaches the file that was shown can only
// pass, and the check that nobody rewrote the save rests on its size and the date and time of its
// last write. On DOS the tool runs alone, so no other program renames or rewrites the save
// meanwhile.
FileResult<FileState> DosFileSystem::stateOf(FileHandle handle) {
  clearCriticalError();
  const SeekResult end = seekFile(dosHandle(handle), 0, kFromEnd);
  if (end.failed) {
    return failWith(errorOf(end.error));
  }
  clearCriticalError();
  const DateTime written = fileDateTime(dosHandle(handle));
  if (written.failed) {
    return failWith(errorOf(written.error));
  }
  constexpr std::uint64_t kOneDevice = 0;
  constexpr std::uint64_t kOneIndex = 0;
  return FileState{
      {kOneDevice, kOneIndex},
      std::int64_t{end.position},
      static_cast<std::int64_t>((std::uint32_t{written.date} << 16) | written.time),
      0,  // DOS keeps no time of a change apart from the last write
  };
}

// A write of no bytes sets the file's length to the current position.
FileResult<void> DosFileSystem::truncate(FileHandle handle, std::int64_t length) {
  if (const FileResult<void> moved = seekTo(dosHandle(handle), length); !moved) {
    return failWith(moved.error());
  }
  clearCriticalError();
  const Result cut = writeFile(dosHandle(handle), nullptr, 0);
  if (cut.failed) {
    return failWith(errorOf(cut.value));
  }
  return {};
}

// Before DOS 3.3 there is no commit call, and the close at the end of the run commits what the
// handle wrote; the unit writers' own closes have committed theirs already. A DOS that does not
// know the call ("Invalid function") has nothing else to be asked either.
FileResult<void> DosFileSystem::flush(FileHandle handle) {
  constexpr std::uint16_t kInvalidFunction = 1;
  const DosVersion version = dosVersion();
  if (version.major < 3 || (version.major == 3 && version.minor < 30)) {
    return {};
  }
  clearCriticalError();
  const Result committed = commitFile(dosHandle(handle));
  if (committed.failed && committed.value != kInvalidFunction) {
    return failWith(errorOf(committed.value));
  }
  return {};
}

// DOS keeps no links and one directory entry a file: the name in the handle's own system file
// table entry is the file's, as DOS cut it (CIVILSAVE1.SVE is CIVILSAV.SVE there).
FinalName DosFileSystem::finalNameOf(FileHandle handle, const FileIdentity& /*reached*/) {
  const Result information = deviceInformation(dosHandle(handle));
  if (information.failed) {
    return {};
  }
  const std::optional<FcbName> fcb = entryNameOf(dosHandle(handle), information.value);
  return fcb ? FinalName(PlainName(*fcb).text()) : FinalName{};
}

FileResult<void> DosFileSystem::close(FileHandle handle) {
  clearCriticalError();
  const Result closed = closeFile(dosHandle(handle));
  if (closed.failed) {
    return failWith(errorOf(closed.value));
  }
  return {};
}

}  // namespace tarnwick::dos
