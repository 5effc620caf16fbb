#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/output_hold.h"
#include "app/watched_files.h"
#include "tests/support/opened_handle.h"
#include "tests/support/real_disk.h"
#include "tests/support/test_save.h"
#include "tests/support/windows_files.h"
#include "windows/file_system.h"

namespace tarnwick::testing {
namespace {

using WindowsFileSystemTest = RealDiskTest<windows::WindowsFileSystem>;

TEST_F(WindowsFileSystemTest, OpensNeverCreateAndRefuseAFolder) {
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  EXPECT_TRUE(dir.entries().empty());
  std::filesystem::create_directory(dir / "Civil0.SVE");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::PathFileAccessError);
}

TEST_F(WindowsFileSystemTest, ThreeHandlesShareTheSaveAndWritesGoStraightToIt) {
  expectSharedHandlesSeeEachWrite("CIVIL0.SVE");  // found whatever its case
}

template <class T>
T valueOr(const FileResult<T>& result, T otherwise) {
  return result ? *result : otherwise;
}

FileState stateOfFile(FileSystem& files, const std::string& name) {
  const FileResult<FileHandle> opened =
      testing::handleOf(files.openExisting(name, Access::ReadOnly, RunLock::None));
  EXPECT_TRUE(opened.ok()) << name;
  if (!opened) {
    return {};
  }
  const FileState state = valueOr(files.stateOf(*opened), FileState{});
  static_cast<void>(files.close(*opened));
  return state;
}

TEST_F(WindowsFileSystemTest, AFileIsKnownByItsVolumeAndIndexWhateverNameReachesIt) {
  dir.write("civil0.sve", {1, 2, 3});
  dir.write("other.sve", {1, 2, 3, 4});  // of another length, so that the identity alone tells
  ASSERT_NE(::CreateHardLinkW((dir / "link.sve").c_str(), (dir / "civil0.sve").c_str(), nullptr),
            0);
  const FileState save = stateOfFile(files, "civil0.sve");
  EXPECT_TRUE(stateOfFile(files, "CIVIL0.SVE").identity == save.identity);
  EXPECT_TRUE(stateOfFile(files, "link.sve").identity == save.identity);
  EXPECT_FALSE(stateOfFile(files, "other.sve").identity == save.identity);

  // What standard output's hold compares itself with: the file that each open reaches.
  const OutputFile output{OutputFile::Kind::File, save.identity, save.size, OutputName::Unknown};
  struct Recorded final : StandardOutput {
    explicit Recorded(const OutputFile& told) : output(told) {}
    void put(std::string_view bytes) override { text += bytes; }
    OutputFile describe() override { return output; }
    std::string_view plainLineEnd() override { return "\r\n"; }
    OutputFile output;
    std::string text;
  };
  for (const auto& [opened, written] : {std::pair{"link.sve", ""}, std::pair{"other.sve", "a"}}) {
    SCOPED_TRACE(opened);
    Recorded sink(output);
    OutputHold hold(sink, output);
    windows::WindowsFileSystem platform;
    WatchedFiles noting(platform, hold);
    hold.write("a");
    stateOfFile(noting, opened);
    hold.finish();
    EXPECT_EQ(sink.text, written);
  }
}

TEST_F(WindowsFileSystemTest, ARewriteByAnotherProgramShowsInTheStateEvenAtTheSameSize) {
  struct Case {
    Bytes rewrite;
    bool putBackLastWrite;
  };
  for (const Case& c : {Case{{}, false}, Case{{4, 5, 6}, false}, Case{{4, 5, 6}, true}}) {
    SCOPED_TRACE(std::to_string(c.rewrite.size()) + (c.putBackLastWrite ? ", time put back" : ""));
    dir.write("civil0.sve", {1, 2, 3});
    const FileHandle save =
        *testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None));
    const FileState before = *files.stateOf(save);
    std::array<std::uint8_t, 3> bytes{};
    ASSERT_TRUE(files.readAt(save, 0, bytes).ok());
    EXPECT_TRUE(files.stateOf(save)->unchangedSince(before));  // reading changes nothing
    rewriteInPlace(dir / "civil0.sve", c.rewrite, c.putBackLastWrite);
    const FileState after = *files.stateOf(save);
    EXPECT_TRUE(after.identity == before.identity);
    EXPECT_FALSE(after.unchangedSince(before));
    EXPECT_EQ(after.size, static_cast<std::int64_t>(c.rewrite.size()));
    if (c.putBackLastWrite) {
      EXPECT_EQ(after.modified, before.modified) << "the last-write time was not put back";
      EXPECT_NE(after.changed, before.changed) << "the change time missed the rewrite";
    }
    EXPECT_TRUE(files.close(save).ok());
  }
}

constexpr DWORD kSharingViolation = ERROR_SHARING_VIOLATION;

TEST_F(WindowsFileSystemTest, NoOtherProgramCanRenameTheSaveWhileTheRunHasItOpen) {
  dir.write("civil0.sve", {1, 2, 3});
  const FileHandle save =
      *testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None));
  // The opens share reading and writing but not deletion, which a rename needs.
  EXPECT_EQ(::MoveFileExW((dir / "civil0.sve").c_str(), (dir / "moved.sve").c_str(), 0), 0);
  const DWORD refusal = ::GetLastError();
  EXPECT_EQ(refusal, kSharingViolation);
  EXPECT_TRUE(files.close(save).ok());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"civil0.sve"});
}

TEST_F(WindowsFileSystemTest, TheRunsLockKeepsOtherLockersOffButNotTheSavesOwnBytes) {
  dir.write("civil0.sve", {1, 2, 3});
  const FileHandle first =
      *testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take));
  const FileResult<FileHandle> refused =
      testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), ErrorNumber::PermissionDenied);
  const FileHandle second =
      *testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::None));
  // Every handle still reads and writes the save, up to its end and past it.
  const std::array<std::uint8_t, 4> bytes{9, 8, 7, 6};
  EXPECT_EQ(valueOr(files.writeAt(second, 0, bytes), std::size_t{0}), 4U);
  std::array<std::uint8_t, 4> back{};
  EXPECT_EQ(valueOr(files.readAt(first, 0, back), std::size_t{0}), 4U);
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(files.truncate(first, 2).ok());
  // The lock ends with the handle that holds it.
  EXPECT_TRUE(files.close(first).ok());
  const FileResult<FileHandle> relocked =
      testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take));
  ASSERT_TRUE(relocked.ok());
  EXPECT_TRUE(files.close(*relocked).ok());
  EXPECT_TRUE(files.close(second).ok());

  HANDLE other = lockedByAnotherProgram(dir / "civil0.sve");
  const FileResult<FileHandle> locked =
      testing::handleOf(files.openExisting("civil0.sve", Access::ReadWrite, RunLock::Take));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), ErrorNumber::PermissionDenied);
  ::CloseHandle(other);
  EXPECT_EQ(dir.read("civil0.sve"), (Bytes{9, 8}));
}

}  // namespace
}  // namespace tarnwick::testing
