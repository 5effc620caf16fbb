#include "save/views.h"

#include <array>

#include "save/word16.h"

namespace tarnwick {

namespace {

// Positions and record numbers start at 1; anything lower names no place in the file.
FileResult<std::int64_t> offsetOf(std::int32_t number, std::int64_t width) {
  if (number <= 0) {
    return failWith(ErrorNumber::BadRecordNumber);
  }
  return (std::int64_t{number} - 1) * width;
}

FileResult<void> readFilling(FileSystem& files, FileHandle handle, std::int64_t offset,
                             std::span<std::uint8_t> into) {
  std::size_t delivered = 0;
  while (delivered < into.size()) {
    const FileResult<std::size_t> got = files.readAt(
        handle, offset + static_cast<std::int64_t>(delivered), into.subspan(delivered));
    if (!got) {
      return failWith(got.error());
    }
    if (*got == 0) {
      break;
    }
    delivered += *got;
  }
  for (std::size_t i = delivered; i < into.size(); ++i) {
    into[i] = 0;
  }
  return {};
}

FileResult<OpenSave> openAs(FileSystem& files, std::string_view name, Access access, RunLock lock) {
  const FileResult<Opened> opened = files.openExisting(name, access, lock);
  if (!opened) {
    return failWith(opened.error());
  }
  return OpenSave(files, *opened);
}

}  // namespace

FileResult<OpenSave> openForExistenceTest(FileSystem& files, std::string_view name) {
  return openAs(files, name, Access::ReadOnly, RunLock::None);
}

FileResult<OpenSave> openForWordView(FileSystem& files, std::string_view name) {
  return openAs(files, name, Access::ReadWrite, RunLock::Take);
}

FileResult<OpenSave> openForByteView(FileSystem& files, std::string_view name, Access access) {
  return openAs(files, name, access, RunLock::None);
}

FileResult<std::int16_t> WordView::read(std::int32_t record) const {
  const FileResult<std::int64_t> offset = offsetOf(record, 2);
  if (!offset) {
    return failWith(offset.error());
  }
  std::array<std::uint8_t, 2> bytes{};
  if (const FileResult<void> read = readFilling(*files_, handle_, *offset, bytes); !read) {
    return failWith(read.error());
  }
  return decodeLittleEndian16(bytes[0], bytes[1]);
}

FileResult<void> ByteView::read(std::int32_t position, std::span<std::uint8_t> into) const {
  const FileResult<std::int64_t> offset = offsetOf(position, 1);
  if (!offset) {
    return failWith(offset.error());
  }
  return readFilling(*files_, handle_, *offset, into);
}

FileResult<void> ByteView::write(std::int32_t position, std::span<const std::uint8_t> bytes) const {
  const FileResult<std::int64_t> offset = offsetOf(position, 1);
  if (!offset) {
    return failWith(offset.error());
  }
  const FileResult<std::size_t> taken = files_->writeAt(handle_, *offset, bytes);
  if (!taken) {
    return failWith(taken.error());
  }
  if (*taken < bytes.size()) {
    return failWith(ErrorNumber::DiskFull);
  }
  return {};
}

}  // namespace tarnwick
