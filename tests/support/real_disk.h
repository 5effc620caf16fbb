#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "failure/error_number.h"
#include "save/views.h"
#include "system/file_system.h"
#include "tests/support/fails_with.h"
#include "tests/support/opened_handle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_save.h"

namespace tarnwick::testing {

// A platform's file system on a real disk, each test inside a folder of its own, as the tool runs
// inside the save's.
template <class NativeFileSystem>
class RealDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // The error of an open of "civil0.sve" that is expected to fail.
  ErrorNumber openFailure(Access access) {
    const FileResult<FileHandle> opened =
        testing::handleOf(files.openExisting("civil0.sve", access, RunLock::None));
    if (opened) {
      static_cast<void>(files.close(*opened));
      ADD_FAILURE() << "the open passed";
      return ErrorNumber::Overflow;
    }
    return opened.error();
  }

  // With a WordView and a reading ByteView open, a writing ByteView's bytes are in the file and
  // seen through the other handles at once; a write past the end leaves zeros in the gap. All
  // handles reach the same file.
  void expectSharedHandlesSeeEachWrite(const std::string& storedName) {
    dir.write(storedName, {1, 2, 3});
    const SaveFileName& name = kSaveName;
    OpenSave words = succeeded(openForWordView(files, name));
    OpenSave reader = succeeded(openForByteView(files, name, Access::ReadOnly));
    OpenSave writer = succeeded(openForByteView(files, name, Access::ReadWrite));
    const FileState before = *words.state();
    EXPECT_TRUE(writer.state()->identity == before.identity);
    EXPECT_TRUE(reader.state()->identity == before.identity);
    const std::array<std::uint8_t, 2> bytes{7, 8};
    ASSERT_TRUE(ByteView(writer).write(6, bytes).ok());
    ASSERT_TRUE(writer.close().ok());
    const WordView records(words);
    EXPECT_EQ(*records.read(3), 0x0700);
    EXPECT_EQ(*records.read(4), 8);
    EXPECT_EQ(*records.read(5), 0);  // past the end
    EXPECT_EQ(reader.state()->size, 7);
    EXPECT_FALSE(words.state()->unchangedSince(before));
    EXPECT_EQ(dir.read(storedName), (Bytes{1, 2, 3, 0, 0, 7, 8}));
    ASSERT_TRUE(ByteView(words).truncate(3).ok());
    EXPECT_TRUE(words.close().ok());
    EXPECT_TRUE(reader.close().ok());
    EXPECT_EQ(dir.read(storedName), (Bytes{1, 2, 3}));
  }

  TempDir dir;
  NativeFileSystem files;

 private:
  std::filesystem::path previous_;
};

}  // namespace tarnwick::testing
