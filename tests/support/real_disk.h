#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "run/run_error.h"
#include "save/views.h"
#include "support/temp_dir.h"
#include "support/test_save.h"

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
    try {
      files.openExisting("civil0.sve", access);
    } catch (const RunError& error) {
      return error.number();
    }
    ADD_FAILURE() << "the open passed";
    return ErrorNumber::Overflow;
  }

  // With a WordView and a reading ByteView open, a writing ByteView's bytes are in the file and
  // seen through the other handles at once; a write past the end leaves zeros in the gap.
  void expectSharedHandlesSeeEachWrite(const std::string& storedName) {
    dir.write(storedName, {1, 2, 3});
    const SaveFileName name = SaveFileName::forSave(0);
    WordView words = WordView::open(files, name);
    ByteView reader = ByteView::openReading(files, name);
    ByteView writer = ByteView::openWriting(files, name);
    const std::array<std::uint8_t, 2> bytes{7, 8};
    writer.write(6, bytes);
    writer.close();
    EXPECT_EQ(words.read(3), 0x0700);
    EXPECT_EQ(words.read(4), 8);
    EXPECT_EQ(words.read(5), 0);  // past the end
    EXPECT_EQ(reader.size(), 7);
    EXPECT_EQ(dir.read(storedName), (Bytes{1, 2, 3, 0, 0, 7, 8}));
    ByteView restorer = ByteView::openWriting(files, name);
    restorer.truncate(3);
    restorer.close();
    words.close();
    reader.close();
    EXPECT_EQ(dir.read(storedName), (Bytes{1, 2, 3}));
  }

  TempDir dir;
  NativeFileSystem files;

 private:
  std::filesystem::path previous_;
};

}  // namespace tarnwick::testing
