#include "platform/windows/windows_file_system.h"

#include <windows.h>

#include <limits>
#include <string>

#include "platform/windows/windows_error_table.h"

namespace tarnwick::windows {

namespace {

[[noreturn]] void failWithLastError() {
  throw errorFromWindows(::GetLastError());
}

[[noreturn]] void refuseNonRegular() {
  throw FileError(ErrorNumber::PathFileAccessError, true);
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

class WindowsFileHandle final : public FileHandle {
 public:
  explicit WindowsFileHandle(HANDLE handle) : handle_(handle) {}
  ~WindowsFileHandle() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle_);
    }
  }

  // Each read and write names its own offset, so no handle keeps a position between calls.
  std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> into) override {
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    if (::ReadFile(handle_, into.data(), clampedSize(into.size()), &got, &where) == 0) {
      if (::GetLastError() == ERROR_HANDLE_EOF) {
        return 0;
      }
      failWithLastError();
    }
    return got;
  }

  std::size_t writeAt(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    OVERLAPPED where = at(offset);
    DWORD taken = 0;
    if (::WriteFile(handle_, bytes.data(), clampedSize(bytes.size()), &taken, &where) == 0) {
      failWithLastError();
    }
    return taken;
  }

  std::int64_t size() override {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_, &size) == 0) {
      failWithLastError();
    }
    return size.QuadPart;
  }

  void truncate(std::int64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end) == 0) {
      failWithLastError();
    }
  }

  void close() override {
    if (handle_ == INVALID_HANDLE_VALUE) {
      return;
    }
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (::CloseHandle(handle) == 0) {
      failWithLastError();
    }
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileHandle> WindowsFileSystem::openExisting(std::string_view name, Access access) {
  const std::wstring wide(name.begin(), name.end());  // the save's name is plain ASCII
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    failWithLastError();
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refuseNonRegular();
  }
  const DWORD wanted = access == Access::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_EXISTING: no open ever creates the save.
  HANDLE handle = ::CreateFileW(wide.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failWithLastError();
  }
  auto opened = std::make_unique<WindowsFileHandle>(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    refuseNonRegular();
  }
  return opened;
}

}  // namespace tarnwick::windows
