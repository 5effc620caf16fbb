#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/file_system.h"
#include "save/save_file_name.h"

namespace tarnwick {

// The existence test's open: read only, never creating the file. A failure whose reason the error
// table does not name counts as "File not found". The caller decides when to close the handle.
std::unique_ptr<FileHandle> openForExistenceTest(FileSystem& files, const SaveFileName& name);

// The save as signed 16-bit little-endian records numbered from 1.
class WordView {
 public:
  static WordView open(FileSystem& files, const SaveFileName& name);
  // Record n is the bytes at offsets 2(n - 1) and 2(n - 1) + 1; bytes past the end read as 0.
  std::int16_t read(std::int32_t record);
  void close() { handle_->close(); }

 private:
  explicit WordView(std::unique_ptr<FileHandle> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<FileHandle> handle_;
};

// The save as bytes numbered from 1.
class ByteView {
 public:
  static ByteView openReading(FileSystem& files, const SaveFileName& name);
  static ByteView openWriting(FileSystem& files, const SaveFileName& name);

  // Fills `into` from position k on; bytes past the end of the file read as 0.
  void read(std::int32_t position, std::span<std::uint8_t> into);
  // Writes in one request, extending the file when the bytes reach past its end.
  void write(std::int32_t position, std::span<const std::uint8_t> bytes);
  std::int64_t size() { return handle_->size(); }
  void truncate(std::int64_t length) { handle_->truncate(length); }
  void close() { handle_->close(); }

 private:
  explicit ByteView(std::unique_ptr<FileHandle> handle) : handle_(std::move(handle)) {}
  std::unique_ptr<FileHandle> handle_;
};

}  // namespace tarnwick
