// The web page's platform layer, built for the machine the tests run on: the one file in a
// buffer, its limits, and whole runs of the tool on it. The browser tests reach it only through
// the page, where the buffer is always far larger than any run needs.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/opened_handle.h"
#include "tests/support/test_save.h"
#include "web/console.h"
#include "web/file_system.h"

namespace tarnwick {
namespace {

using testing::Bytes;
using testing::failureAfterSummary;
using testing::kPatchableSummary;
using testing::patched;
using testing::TestSave;
using web::WebConsole;
using web::WebFileSystem;

constexpr std::string_view kName = "civil0.sve";

// The file's bytes in a buffer of `capacity`, which holds a filler pattern past the file's end
// as a buffer reused by a longer file would.
class WebFiles {
 public:
  WebFiles(Bytes bytes, std::size_t capacity) : buffer_(capacity, 0xEE) {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin());
    files_.emplace(kName, buffer_, bytes.size());
  }
  WebFileSystem& operator*() { return *files_; }
  WebFileSystem* operator->() { return &*files_; }
  Bytes contents() const {
    return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(files_->length())};
  }
  FileHandle open(Access access = Access::ReadWrite) {
    const FileResult<FileHandle> handle =
        testing::handleOf(files_->openExisting(kName, access, RunLock::None));
    EXPECT_TRUE(handle);
    return *handle;
  }

 private:
  std::vector<std::uint8_t> buffer_;
  std::optional<WebFileSystem> files_;
};

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes bytes;
  for (const int value : values) {
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

TEST(WebFileSystemTest, OnlyTheSavesNameInAnyCaseReachesTheFile) {
  WebFiles files(bytesOf({1, 2, 3}), 16);
  for (const std::string_view name : {"civil0.sve", "CIVIL0.SVE", "Civil0.Sve"}) {
    const FileResult<FileHandle> handle =
        testing::handleOf(files->openExisting(name, Access::ReadOnly, RunLock::None));
    ASSERT_TRUE(handle) << name;
    std::array<std::uint8_t, 3> read{};
    EXPECT_EQ(*files->readAt(*handle, 0, read), 3U) << name;
    EXPECT_EQ(Bytes(read.begin(), read.end()), bytesOf({1, 2, 3})) << name;
    EXPECT_TRUE(files->close(*handle));
  }
  const std::array<std::string_view, 6> others{"civil1.sve",   "civil0.sv", "civil0.sve ",
                                               "./civil0.sve", "",          {"CIVIL0.SVE\0", 11}};
  for (const std::string_view name : others) {
    const FileResult<FileHandle> handle =
        testing::handleOf(files->openExisting(name, Access::ReadWrite, RunLock::None));
    ASSERT_FALSE(handle) << name;
    EXPECT_EQ(handle.error(), ErrorNumber::FileNotFound) << name;
  }
}

TEST(WebFileSystemTest, HandlesRunOutAndAClosedOneIsFreeAgain) {
  WebFiles files({}, 16);
  std::vector<FileHandle> handles;
  for (;;) {
    const FileResult<FileHandle> handle =
        testing::handleOf(files->openExisting(kName, Access::ReadOnly, RunLock::None));
    if (!handle) {
      EXPECT_EQ(handle.error(), ErrorNumber::TooManyFiles);
      break;
    }
    handles.push_back(*handle);
    ASSERT_LT(handles.size(), 100U);
  }
  // A run holds three at once.
  EXPECT_GE(handles.size(), 3U);
  EXPECT_TRUE(files->close(handles[1]));
  EXPECT_FALSE(files->close(handles[1]));
  EXPECT_TRUE(testing::handleOf(files->openExisting(kName, Access::ReadOnly, RunLock::None)));
}

TEST(WebFileSystemTest, ReadsStopAtTheEnd) {
  WebFiles files(bytesOf({1, 2, 3, 4, 5}), 64);
  const FileHandle handle = files.open(Access::ReadOnly);
  struct Case {
    std::int64_t offset;
    std::size_t delivered;
  };
  for (const Case c : {Case{0, 4}, Case{3, 2}, Case{5, 0}, Case{40, 0}, Case{100, 0}}) {
    std::array<std::uint8_t, 4> read{};
    const FileResult<std::size_t> got = files->readAt(handle, c.offset, read);
    ASSERT_TRUE(got) << c.offset;
    EXPECT_EQ(*got, c.delivered) << c.offset;
    // The filler past the end is never delivered.
    for (std::size_t i = 0; i < *got; ++i) {
      EXPECT_EQ(read[i], static_cast<std::uint8_t>(c.offset) + i + 1) << c.offset;
    }
  }
  std::array<std::uint8_t, 1> one{};
  EXPECT_FALSE(files->readAt(handle, -1, one));
  EXPECT_FALSE(files->readAt(FileHandle{99}, 0, one));
}

TEST(WebFileSystemTest, AReadOnlyHandleChangesNothing) {
  WebFiles files(bytesOf({1, 2, 3}), 16);
  const FileHandle handle = files.open(Access::ReadOnly);
  const FileResult<std::size_t> written = files->writeAt(handle, 0, bytesOf({9}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ErrorNumber::PathFileAccessError);
  EXPECT_FALSE(files->truncate(handle, 1));
  EXPECT_EQ(files.contents(), bytesOf({1, 2, 3}));
}

TEST(WebFileSystemTest, AWritePastTheEndLengthensTheFileWithZerosUpToTheBuffersSize) {
  WebFiles files(bytesOf({1, 2}), 10);
  const FileHandle handle = files.open();
  const FileResult<FileState> before = files->stateOf(handle);

  EXPECT_EQ(*files->writeAt(handle, 5, bytesOf({7, 8})), 2U);
  EXPECT_EQ(files.contents(), bytesOf({1, 2, 0, 0, 0, 7, 8}));
  const FileResult<FileState> after = files->stateOf(handle);
  EXPECT_TRUE(after->identity == before->identity);
  EXPECT_FALSE(after->unchangedSince(*before));
  EXPECT_EQ(after->size, 7);

  // Only what fits is taken; the view makes that "Disk full".
  EXPECT_EQ(*files->writeAt(handle, 8, bytesOf({4, 5, 6})), 2U);
  EXPECT_EQ(files.contents(), bytesOf({1, 2, 0, 0, 0, 7, 8, 0, 4, 5}));
  for (const std::int64_t offset : {10, 11, 1000}) {
    const FileResult<std::size_t> full = files->writeAt(handle, offset, bytesOf({1}));
    ASSERT_FALSE(full) << offset;
    EXPECT_EQ(full.error(), ErrorNumber::DiskFull) << offset;
  }
  const FileResult<void> tooLong = files->truncate(handle, 11);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error(), ErrorNumber::DiskFull);
  EXPECT_EQ(files->length(), 10U);

  // A truncation and a lengthening leave zeros where bytes were.
  EXPECT_TRUE(files->truncate(handle, 3));
  EXPECT_TRUE(files->truncate(handle, 5));
  EXPECT_EQ(files.contents(), bytesOf({1, 2, 0, 0, 0}));
  EXPECT_EQ(files->stateOf(handle)->size, 5);
}

TEST(WebConsoleTest, CollectsTheRawTextAndDropsWhatDoesNotFit) {
  std::array<std::uint8_t, 16> buffer{};
  WebConsole console(buffer);
  console.write("A\x1b\xff");
  console.placeCursorAtColumn(57);
  console.writeLineEnd();
  console.writePlainLine("ok");
  console.write("0123456789");
  EXPECT_EQ(
      std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(console.length())),
      std::string("A\x1b\xff\r\nok\n0123456789").substr(0, 16));
  EXPECT_EQ(console.length(), 16U);
  EXPECT_FALSE(console.inputIsConsole());
  EXPECT_FALSE(console.outputIsConsole());
  EXPECT_EQ(console.width(), 80);
}

// Whole runs on the page's layer.
struct WebRun {
  ExitStatus status;
  std::string output;
  Bytes after;
};

WebRun runOn(const Bytes& save, std::size_t capacity) {
  WebFiles files(save, capacity);
  std::array<std::uint8_t, 4096> text{};
  WebConsole console(text);
  NoInterruptions interruptions;
  const ExitStatus status = runTarnwick(*files, console, interruptions);
  return {status,
          std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(console.length())),
          files.contents()};
}

TEST(WebRunTest, APatchLengthensAShortSave) {
  const Bytes save = TestSave::patchable().resize(9930).bytes();
  const WebRun run = runOn(save, 1 << 16);
  EXPECT_EQ(run.status, ExitStatus::Success);
  EXPECT_EQ(run.output, kPatchableSummary + "\r\n");
  EXPECT_EQ(run.after, patched(save, 0));
}

TEST(WebRunTest, APatchThatDoesNotFitIsPutBackAndReported) {
  // Room for unit 0 but not all of unit 1: the second write is only partly taken.
  const Bytes save = TestSave::patchable().resize(9920).bytes();
  const WebRun run = runOn(save, 9940);
  EXPECT_EQ(run.status, ExitStatus::Failure);
  EXPECT_EQ(run.output, failureAfterSummary("Disk full", "duplicateSettler/write-unit-1"));
  EXPECT_EQ(run.after, save);
}

TEST(WebRunTest, AFailureShowsNoClosingPrompt) {
  const Bytes save = TestSave::patchable(15).bytes();
  const WebRun run = runOn(save, 1 << 16);
  EXPECT_EQ(run.status, ExitStatus::Failure);
  EXPECT_NE(run.output.find("Bad record number in line 901 of module TARNWICK"), std::string::npos);
  EXPECT_EQ(run.output.find("Press any key"), std::string::npos);
  EXPECT_EQ(run.after, save);
}

}  // namespace
}  // namespace tarnwick
