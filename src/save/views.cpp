#include "save/views.h"

#include <algorithm>
#include <array>

#include "run/run_error.h"
#include "save/word16.h"

namespace tarnwick {

namespace {

// Positions and record numbers start at 1; anything lower names no place in the file.
std::int64_t offsetOf(std::int32_t number, std::int64_t width) {
  if (number <= 0) {
    throw RunError(ErrorNumber::BadRecordNumber);
  }
  return (std::int64_t{number} - 1) * width;
}

void readFilling(FileHandle& handle, std::int64_t offset, std::span<std::uint8_t> into) {
  std::size_t delivered = 0;
  while (delivered < into.size()) {
    const std::size_t got =
        handle.readAt(offset + static_cast<std::int64_t>(delivered), into.subspan(delivered));
    if (got == 0) {
      break;
    }
    delivered += got;
  }
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(delivered), into.end(), std::uint8_t{0});
}

}  // namespace

std::unique_ptr<FileHandle> openForExistenceTest(FileSystem& files, const SaveFileName& name) {
  try {
    return files.openExisting(name.text(), Access::ReadOnly);
  } catch (const FileError& error) {
    if (!error.listed()) {
      throw RunError(ErrorNumber::FileNotFound);
    }
    throw;
  }
}

WordView WordView::open(FileSystem& files, const SaveFileName& name) {
  return WordView(files.openExisting(name.text(), Access::ReadWrite));
}

std::int16_t WordView::read(std::int32_t record) {
  const std::int64_t offset = offsetOf(record, 2);
  std::array<std::uint8_t, 2> bytes{};
  readFilling(*handle_, offset, bytes);
  return decodeLittleEndian16(bytes[0], bytes[1]);
}

ByteView ByteView::openReading(FileSystem& files, const SaveFileName& name) {
  return ByteView(files.openExisting(name.text(), Access::ReadOnly));
}

ByteView ByteView::openWriting(FileSystem& files, const SaveFileName& name) {
  return ByteView(files.openExisting(name.text(), Access::ReadWrite));
}

void ByteView::read(std::int32_t position, std::span<std::uint8_t> into) {
  readFilling(*handle_, offsetOf(position, 1), into);
}

void ByteView::write(std::int32_t position, std::span<const std::uint8_t> bytes) {
  const std::int64_t offset = offsetOf(position, 1);
  if (handle_->writeAt(offset, bytes) < bytes.size()) {
    throw RunError(ErrorNumber::DiskFull);
  }
}

}  // namespace tarnwick
