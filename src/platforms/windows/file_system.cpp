#include "file_system.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "calls.h"
#include "error_table.h"

namespace tarnwick::windows {

namespace {

Unexpected<ErrorNumber> failWithLastError() {
  return failWith(errorFromWindows(::GetLastError()));
}

HANDLE handleOf(FileHandle handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE travels as the integer it was made from
  return reinterpret_cast<HANDLE>(handle.value);
}

OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED where{};
  const auto raw = static_cast<std::uint64_t>(offset);
  where.Offset = static_cast<DWORD>(raw & 0xFFFFFFFFU);
  where.OffsetHigh = static_cast<DWORD>(raw >> 32);
  return where;
}

DWORD clampedSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

// The run's lock lies far beyond any save's bytes, so that it never stands in the way of the
// tool's own reads and writes through its other handles.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFU;

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Keeps every other run of the tool off the file for as long as the handle is open.
FileResult<void> lockForRun(HANDLE handle) {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  if (calls::lockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &where) == 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return {};  // a file system without locks: the run goes on without one
    }
    return failWith(errorFromWindows(error));
  }
  return {};
}

// A name as UTF-8, without the heap; a unit that is no valid UTF-16 as U+FFFD, so that such a
// name is still another name.
FinalName utf8Of(std::wstring_view name) {
  std::array<char, FinalName::kLongest> bytes{};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), bytes.data(),
                            static_cast<int>(bytes.size()), nullptr, nullptr);
  if (size <= 0) {
    return {};
  }
  return FinalName(std::string_view(bytes.data(), static_cast<std::size_t>(size)));
}

}  // namespace

FinalName finalNameBehind(void* handle) {
  std::array<wchar_t, 1024> path{};
  DWORD length = 0;
  for (const DWORD volume : {DWORD{VOLUME_NAME_DOS}, DWORD{VOLUME_NAME_NT}}) {
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | volume);
    if (length > 0 && length < path.size()) {
      break;
    }
    length = 0;
  }
  const std::wstring_view whole(path.data(), length);
  return utf8Of(whole.substr(whole.find_last_of(L"\\/") + 1));
}

OutputFile fileBehind(void* handle) {
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return {OutputFile::Kind::Unknown, {}, std::nullopt};
  }
  if (type != FILE_TYPE_DISK) {
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (calls::getFileInformationByHandle(handle, &info) == 0) {
    return {OutputFile::Kind::Unknown, {}, std::nullopt};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {OutputFile::Kind::File, identityOf(info), std::nullopt};  // a folder has no length
  }
  return {OutputFile::Kind::File, identityOf(info),
          static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow)};
}

std::wstring wideOf(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size = static_cast<int>(utf8.size());
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
  }
  return wide;
}

FileResult<FoundFile> fileAtName(std::string_view name) {
  return fileAtPath(wideOf(name));
}

FileResult<FoundFile> fileAtPath(const std::wstring& path) {
  // Backup semantics let a folder open too: it is then told apart like any other file.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failWithLastError();
  }
  const OutputFile file = fileBehind(handle);
  const FinalName finalName = finalNameBehind(handle);
  ::CloseHandle(handle);
  if (file.kind != OutputFile::Kind::File) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return FoundFile{file.identity, file.size, finalName};
}

// The arguments come as UTF-8, from the UTF-16 command line (main.cpp), and are looked at wide.
PathIs WindowsPaths::examine(std::string_view path) {
  const std::wstring wide = wideOf(path);
  if (path.find('\0') != std::string_view::npos || (wide.empty() && !path.empty())) {
    return {PathIs::Kind::Untold, PathTrouble::InvalidName};
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return {
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathIs::Kind::Folder : PathIs::Kind::File,
        {}};
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
      error == ERROR_INVALID_DRIVE) {
    return {PathIs::Kind::Nothing, {}};
  }
  return {PathIs::Kind::Untold, troubleFromWindows(error)};
}

WindowsFileSystem::~WindowsFileSystem() {
  if (folderHandle_ != nullptr) {
    ::CloseHandle(folderHandle_);
  }
}

void WindowsFileSystem::useFolder(std::string_view folder, NameMatch /*match*/) {
  folder_ = wideOf(folder);
  if (!folder_.empty() && folder_.back() != L'\\' && folder_.back() != L'/' &&
      folder_.back() != L':') {
    folder_ += L'\\';
  }
}

// Windows opens by path alone, so the folder is held instead: a handle on it that shares neither
// deleting nor renaming, so that nobody can rename it, or move it away, while the run holds it.
FileResult<std::wstring> WindowsFileSystem::pathOf(std::string_view name) {
  if (folder_.empty()) {
    return wideOf(name);
  }
  if (folderHandle_ == nullptr && !folderFailure_) {
    HANDLE held =
        ::CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      folderFailure_ = errorFromWindows(::GetLastError());
    } else {
      folderHandle_ = held;
    }
  }
  if (folderFailure_) {
    return failWith(*folderFailure_);
  }
  return folder_ + wideOf(name);
}

// Also after an open that failed, as when another program holds the save sharing too little: the
// output may still be the save itself.
LookedUp WindowsFileSystem::lookUp(std::string_view name) {
  const FileResult<std::wstring> path = pathOf(name);
  const FileResult<FoundFile> there = path ? fileAtPath(*path) : failWith(path.error());
  if (there) {
    return {LookedUp::Kind::File, *there};
  }
  const bool none =
      there.error() == ErrorNumber::FileNotFound || there.error() == ErrorNumber::PathNotFound;
  return {none ? LookedUp::Kind::None : LookedUp::Kind::Failed, {}};
}

FileResult<Opened> WindowsFileSystem::openExisting(std::string_view name, Access access,
                                                   RunLock lock) {
  const FileResult<std::wstring> path = pathOf(name);
  if (!path) {
    return failWith(path.error());
  }
  const std::wstring& wide = *path;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failWithLastError();
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  const DWORD wanted = access == Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_EXISTING: no open ever creates the save.
  HANDLE handle = ::CreateFileW(wide.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failWithLastError();
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return failWith(ErrorNumber::PathFileAccessError);
  }
  const OutputFile file = fileBehind(handle);
  std::optional<FoundFile> found;
  if (file.kind == OutputFile::Kind::File) {
    found = FoundFile{file.identity, file.size};
  }
  if (lock == RunLock::Take) {
    if (const FileResult<void> locked = lockForRun(handle); !locked) {
      ::CloseHandle(handle);
      return failWith(locked.error());
    }
  }
  return Opened{FileHandle{reinterpret_cast<std::intptr_t>(handle)}, found, std::nullopt};
}

// Each read and write names its own offset, so no handle keeps a position between calls.
FileResult<std::size_t> WindowsFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                                  std::span<std::uint8_t> into) {
  OVERLAPPED where = at(offset);
  DWORD got = 0;
  if (::ReadFile(handleOf(handle), into.data(), clampedSize(into.size()), &got, &where) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return failWithLastError();
  }
  return std::size_t{got};
}

FileResult<std::size_t> WindowsFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                                   std::span<const std::uint8_t> bytes) {
  OVERLAPPED where = at(offset);
  DWORD taken = 0;
  if (calls::writeFile(handleOf(handle), bytes.data(), clampedSize(bytes.size()), &taken, &where) ==
      0) {
    return failWithLastError();
  }
  return std::size_t{taken};
}

FileResult<FileState> WindowsFileSystem::stateOf(FileHandle handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (calls::getFileInformationByHandle(handleOf(handle), &info) == 0 ||
      ::GetFileInformationByHandleEx(handleOf(handle), FileBasicInfo, &times, sizeof times) == 0) {
    return failWithLastError();
  }
  return FileState{
      identityOf(info),
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow),
      times.LastWriteTime.QuadPart,
      times.ChangeTime.QuadPart,
  };
}

FileResult<void> WindowsFileSystem::truncate(FileHandle handle, std::int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (calls::setFileInformationByHandle(handleOf(handle), FileEndOfFileInfo, &end, sizeof end) ==
      0) {
    return failWithLastError();
  }
  return {};
}

// A file system that cannot be asked (a network or device driver without the call) has nothing
// to flush, as one without locks has nothing to lock.
FileResult<void> WindowsFileSystem::flush(FileHandle handle) {
  if (calls::flushFileBuffers(handleOf(handle)) == 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
      return {};
    }
    return failWith(errorFromWindows(error));
  }
  return {};
}

// The handle's own final path: nothing to believe it against.
FinalName WindowsFileSystem::finalNameOf(FileHandle handle, const FileIdentity& /*reached*/) {
  return finalNameBehind(handleOf(handle));
}

FileResult<void> WindowsFileSystem::close(FileHandle handle) {
  if (::CloseHandle(handleOf(handle)) == 0) {
    return failWithLastError();
  }
  return {};
}

}  // namespace tarnwick::windows
