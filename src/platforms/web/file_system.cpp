#include "file_system.h"

#include <algorithm>

#include "save/ascii_case.h"

namespace tarnwick::web {

namespace {

// The one device and file that every handle reaches.
constexpr std::uint64_t kDevice = 1;
constexpr std::uint64_t kIndex = 1;

}  // namespace

WebFileSystem::WebFileSystem(std::string_view name, std::span<std::uint8_t> buffer,
                             std::size_t length)
    : name_(name), buffer_(buffer), length_(std::min(length, buffer.size())) {}

WebFileSystem::Slot* WebFileSystem::find(FileHandle handle) {
  if (handle.value < 1 || handle.value > static_cast<std::intptr_t>(slots_.size())) {
    return nullptr;
  }
  Slot& slot = slots_[static_cast<std::size_t>(handle.value - 1)];
  return slot.open ? &slot : nullptr;
}

// A file lengthened past its end reads as zeros there, whatever the buffer held before.
void WebFileSystem::fillWithZeros(std::size_t from, std::size_t to) {
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(from),
            buffer_.begin() + static_cast<std::ptrdiff_t>(to), std::uint8_t{0});
}

// A page's run is the only one on its bytes, so there is no run lock to take.
FileResult<Opened> WebFileSystem::openExisting(std::string_view name, Access access,
                                               RunLock /*lock*/) {
  if (!equalsIgnoringAsciiCase(name, name_)) {
    return failWith(ErrorNumber::FileNotFound);
  }
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].open) {
      slots_[i] = {true, access};
      return Opened{FileHandle{static_cast<std::intptr_t>(i + 1)}, std::nullopt, std::nullopt};
    }
  }
  return failWith(ErrorNumber::TooManyFiles);
}

FileResult<std::size_t> WebFileSystem::readAt(FileHandle handle, std::int64_t offset,
                                              std::span<std::uint8_t> into) {
  if (find(handle) == nullptr || offset < 0) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  const auto from = static_cast<std::uint64_t>(offset);
  if (from >= length_) {
    return std::size_t{0};
  }
  const std::size_t count = std::min(into.size(), length_ - static_cast<std::size_t>(from));
  const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(from);
  std::copy(start, start + static_cast<std::ptrdiff_t>(count), into.begin());
  return count;
}

FileResult<std::size_t> WebFileSystem::writeAt(FileHandle handle, std::int64_t offset,
                                               std::span<const std::uint8_t> bytes) {
  const Slot* slot = find(handle);
  if (slot == nullptr || slot->access != Access::ReadWrite || offset < 0) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  const auto from = static_cast<std::uint64_t>(offset);
  const std::size_t room =
      from < buffer_.size() ? buffer_.size() - static_cast<std::size_t>(from) : 0;
  const std::size_t taken = std::min(bytes.size(), room);
  if (taken == 0) {
    if (bytes.empty()) {
      return std::size_t{0};
    }
    return failWith(ErrorNumber::DiskFull);
  }
  const auto at = static_cast<std::size_t>(from);
  if (at > length_) {
    fillWithZeros(length_, at);
  }
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
            buffer_.begin() + static_cast<std::ptrdiff_t>(at));
  length_ = std::max(length_, at + taken);
  ++version_;
  return taken;
}

FileResult<FileState> WebFileSystem::stateOf(FileHandle handle) {
  if (find(handle) == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return FileState{{kDevice, kIndex}, static_cast<std::int64_t>(length_), version_, version_};
}

FileResult<void> WebFileSystem::truncate(FileHandle handle, std::int64_t length) {
  const Slot* slot = find(handle);
  if (slot == nullptr || slot->access != Access::ReadWrite || length < 0) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  if (static_cast<std::uint64_t>(length) > buffer_.size()) {
    return failWith(ErrorNumber::DiskFull);
  }
  const auto to = static_cast<std::size_t>(length);
  if (to > length_) {
    fillWithZeros(length_, to);
  }
  length_ = to;
  ++version_;
  return {};
}

// The save lives in the page's memory until it is downloaded: there is no disk to flush to.
FileResult<void> WebFileSystem::flush(FileHandle handle) {
  if (find(handle) == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  return {};
}

// The page's one file has no name of its own beyond the one it was given.
FinalName WebFileSystem::finalNameOf(FileHandle /*handle*/, const FileIdentity& /*reached*/) {
  return {};
}

FileResult<void> WebFileSystem::close(FileHandle handle) {
  Slot* slot = find(handle);
  if (slot == nullptr) {
    return failWith(ErrorNumber::PathFileAccessError);
  }
  slot->open = false;
  return {};
}

}  // namespace tarnwick::web
