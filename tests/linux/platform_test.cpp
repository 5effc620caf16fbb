#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "linux/console.h"
#include "linux/error_table.h"
#include "linux/file_system.h"
#include "save/views.h"
#include "tests/doubles/memory_console.h"
#include "tests/support/real_disk.h"

namespace tarnwick::linux_os {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(LinuxConsole, GlyphsGoToATerminalAsUtf8) {
  const auto glyphsAsUtf8 = [](std::string_view bytes) {
    std::string shown;
    for (const char byte : bytes) {
      shown += Utf8Glyph(static_cast<std::uint8_t>(byte)).text();
    }
    return shown;
  };
  EXPECT_EQ(glyphsAsUtf8("Az~ "), "Az~ ");
  EXPECT_EQ(glyphsAsUtf8("\x07\x1b\x7f\xc8\x9b\xff\x01"),
            "\u2022\u2190\u2302\u255a\u00a2\u00a0\u263a");
}

TEST(ErrnoTable, MapsEachReasonToTheToolsError) {
  struct Case {
    int errnoValue;
    ErrorNumber number;
  };
  for (const Case c : {
           Case{ENOENT, ErrorNumber::FileNotFound},
           Case{ENOTDIR, ErrorNumber::PathNotFound},
           Case{ELOOP, ErrorNumber::PathNotFound},
           Case{ENAMETOOLONG, ErrorNumber::PathNotFound},
           Case{EMFILE, ErrorNumber::TooManyFiles},
           Case{ENFILE, ErrorNumber::TooManyFiles},
           Case{EACCES, ErrorNumber::PathFileAccessError},
           Case{EPERM, ErrorNumber::PathFileAccessError},
           Case{EISDIR, ErrorNumber::PathFileAccessError},
           Case{EROFS, ErrorNumber::PermissionDenied},
           Case{ETXTBSY, ErrorNumber::PermissionDenied},
           Case{EAGAIN, ErrorNumber::PermissionDenied},
           Case{ENOSPC, ErrorNumber::DiskFull},
           Case{EDQUOT, ErrorNumber::DiskFull},
           Case{EFBIG, ErrorNumber::DiskFull},
           Case{EIO, ErrorNumber::DeviceIoError},
           Case{ENXIO, ErrorNumber::DeviceUnavailable},
           Case{ENODEV, ErrorNumber::DeviceUnavailable},
           Case{ENOMEDIUM, ErrorNumber::DiskNotReady},
           Case{EMEDIUMTYPE, ErrorNumber::DiskMediaError},
       }) {
    EXPECT_EQ(errorFromErrno(c.errnoValue), c.number) << c.errnoValue;
  }
  for (const int other : {EBUSY, ENOMEM, EINVAL, EOVERFLOW, ESTALE, 0}) {
    EXPECT_EQ(errorFromErrno(other), ErrorNumber::PathFileAccessError) << other;
  }
}

class LinuxFileSystemTest : public testing::RealDiskTest<LinuxFileSystem> {
 protected:
  // The first byte of the file that a run's first open of "civil0.sve" reaches.
  static std::uint8_t firstByteOpened() {
    LinuxFileSystem fresh;
    OpenSave save = testing::succeeded(openForByteView(fresh, kSaveName, Access::ReadOnly));
    std::array<std::uint8_t, 1> byte{};
    EXPECT_TRUE(ByteView(save).read(1, byte).ok());
    EXPECT_TRUE(save.close().ok());
    return byte[0];
  }
};

TEST_F(LinuxFileSystemTest, FindsTheSaveWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> names;  // file i holds the byte i + 1
    std::uint8_t opened;
  };
  for (const Case& c : {
           Case{{"civil0.sve"}, 1},
           Case{{"CIVIL0.SVE"}, 1},
           Case{{"Civil0.Sve"}, 1},
           Case{{"civil0.sve", "CIVIL0.SVE"}, 2},
           Case{{"civil0.sve", "Civil0.sve"}, 1},
           Case{{"cIvil0.sve", "CIvil0.sve", "Civil0.sve"}, 2},  // the lowest in byte order
           // Past 'z' and 'Z' no byte has another case: these sort below the save and are
           // compared with its letters in the folder's read, and none is taken for it.
           Case{{"CIVIL0.SV~", "CIVIL0.SV{", "CIVIL0.SV|", "CIVIL0.SV}", "CIVIL0.SV\x7f",
                 "CIVIL0.SV^", "civil0.sVe"},
                7},
           // A link that leads to no file is no entry of that name, however it sorts.
           Case{{"civil0.sve", "@CIVIL0.SVE"}, 1},
           Case{{"CIVIL0.SVE", "@civil0.sve"}, 1},
           Case{{"Civil0.sve", "@CIVIL0.sve"}, 1},
           Case{{"Civil0.sve", ">CIVIL0.sve"}, 1},
       }) {
    for (const auto& entry : dir.entries()) {
      std::filesystem::remove(dir / entry);
    }
    // "@name" is a link to itself, ">name" a link to nothing.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const std::string& name = c.names[i];
      if (name[0] == '@') {
        std::filesystem::create_symlink(name.substr(1), dir / name.substr(1));
      } else if (name[0] == '>') {
        std::filesystem::create_symlink("nowhere", dir / name.substr(1));
      } else {
        dir.write(name, {static_cast<std::uint8_t>(i + 1)});
      }
    }
    EXPECT_EQ(firstByteOpened(), c.opened) << c.names.back();
  }
}

TEST_F(LinuxFileSystemTest, OpensNeverCreateAndRefuseAnythingButARegularFile) {
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  dir.write("CIVIL0.sve.bak", {1});
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  std::filesystem::create_symlink("nowhere", dir / "civil0.sve");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  std::filesystem::create_symlink("CIVIL0.SVE", dir / "Civil0.sve");
  std::filesystem::create_symlink("Civil0.sve", dir / "CIVIL0.SVE");
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);  // a loop, not a path
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"CIVIL0.SVE", "CIVIL0.sve.bak", "Civil0.sve", "civil0.sve"}));

  for (const char* link : {"civil0.sve", "Civil0.sve", "CIVIL0.SVE"}) {
    std::filesystem::remove(dir / link);
  }
  ASSERT_EQ(::mkfifo("civil0.sve", 0644), 0);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::PathFileAccessError);  // and does not hang
  std::filesystem::remove(dir / "civil0.sve");
  // Under the name found first: a later open does not look the name up again.
  std::filesystem::create_directory(dir / "civil0.sve");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::PathFileAccessError);
}

TEST_F(LinuxFileSystemTest, AnEntryWhoseOpenFailedIsUsedAgainWithoutASecondLookup) {
  ASSERT_EQ(::mkfifo("Civil0.sve", 0644), 0);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::PathFileAccessError);
  // A spelling that a fresh lookup would take first is not looked for.
  dir.write("civil0.sve", {2});
  std::filesystem::remove(dir / "Civil0.sve");
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  dir.write("Civil0.sve", {1});
  OpenSave again = testing::succeeded(openForByteView(files, kSaveName, Access::ReadOnly));
  std::array<std::uint8_t, 1> byte{};
  ASSERT_TRUE(ByteView(again).read(1, byte).ok());
  EXPECT_EQ(byte[0], 1);
  ASSERT_TRUE(again.close().ok());
}

TEST_F(LinuxFileSystemTest, LaterOpensUseTheEntryThatTheFirstOpenFound) {
  dir.write("Civil0.sve", {1});
  const SaveFileName& name = kSaveName;
  OpenSave first = testing::succeeded(openForByteView(files, name, Access::ReadOnly));
  ASSERT_TRUE(first.close().ok());
  // A spelling that a fresh lookup would prefer is not looked for again.
  dir.write("civil0.sve", {2});
  EXPECT_EQ(firstByteOpened(), 2);
  OpenSave later = testing::succeeded(openForByteView(files, name, Access::ReadWrite));
  std::array<std::uint8_t, 1> byte{};
  ASSERT_TRUE(ByteView(later).read(1, byte).ok());
  EXPECT_EQ(byte[0], 1);
  ASSERT_TRUE(later.close().ok());
  // The entry gone, the open fails as a missing file would; the run's identity check does the rest.
  std::filesystem::remove(dir / "Civil0.sve");
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
}

TEST_F(LinuxFileSystemTest, ReadsAndWritesGoStraightToTheFile) {
  expectSharedHandlesSeeEachWrite("civil0.sve");
}

// The save's length and last change as statx tells them, whose fields are 64 bits wide in every
// build, so that the test sees what the save is whatever the build's own file calls can see.
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in seconds since 1970
};
Stamp stampOf(const char* name) {
  struct statx status {};
  EXPECT_EQ(::statx(AT_FDCWD, name, 0, STATX_SIZE | STATX_MTIME, &status), 0) << errno;
  return {status.stx_size, status.stx_mtime.tv_sec};
}

// `count` bytes of the file at `offset`.
Bytes bytesAt(const char* name, std::int64_t offset, std::size_t count) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  Bytes bytes(count);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), count, offset);
  EXPECT_EQ(got, static_cast<ssize_t>(count)) << name << " at " << offset << ": " << errno;
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  if (fd >= 0) {
    ::close(fd);
  }
  return bytes;
}

// Whether the shell ran `command` in the current folder to a status of 0.
bool shellSucceeds(const std::string& command) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  int status = -1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Whole runs on saves whose time or length does not fit in 32 bits, as a 32-bit machine meets
// them: a save last changed after 2038-01-19, one over 2 GiB. The lookup's stat, the open's fstat
// and the check before the first write that the save is unchanged (its length and times) all see
// them. (The third such case is a folder read whose entries need 64 bits, as every one does under
// qemu-arm: the missing-save and mixed-case rows meet it.) The system's own tools shape each save,
// so that nothing of this build's widths goes into making it. The records that a patch reads and
// writes are all in the first 32 KiB; the rest of a long save is kept, its length too.
TEST_F(LinuxFileSystemTest, SavesOfAnyTimeOrLengthArePatched) {
  const Bytes save = testing::TestSave::patchable().bytes();
  constexpr std::uint64_t k3GiB = 3ULL << 30;
  constexpr std::int64_t k2040 = 2'208'988'800;  // 2040-01-01 00:00 UTC
  const Bytes kept{'k', 'e', 'p', 't'};
  struct Case {
    std::string name;
    std::string shape;  // a shell command that makes the written save what the row needs
    Stamp shaped;       // the save then; a time of 0 is any time
    Bytes tail;         // the save's last bytes then
  };
  for (const Case& c : {
           Case{"last changed in 2040",
                "touch -d '2040-01-01 00:00 UTC' civil0.sve",
                {save.size(), k2040},
                {}},
           Case{"3 GiB, sparse",
                "truncate -s 3G civil0.sve && printf kept >>civil0.sve",
                {k3GiB + kept.size(), 0},
                kept},
           Case{"3 GiB, last changed in 2040",
                "truncate -s 3G civil0.sve && printf kept >>civil0.sve && "
                "touch -d '2040-01-01 00:00 UTC' civil0.sve",
                {k3GiB + kept.size(), k2040},
                kept},
       }) {
    SCOPED_TRACE(c.name);
    dir.write("civil0.sve", save);
    ASSERT_TRUE(shellSucceeds(c.shape)) << c.shape;
    const Stamp shaped = stampOf("civil0.sve");
    ASSERT_EQ(shaped.size, c.shaped.size);
    ASSERT_TRUE(c.shaped.modified == 0 || shaped.modified == c.shaped.modified) << shaped.modified;

    LinuxFileSystem fresh;
    MemoryConsole console;
    NoInterruptions interruptions;
    EXPECT_EQ(runTarnwick(fresh, console, interruptions), ExitStatus::Success);
    EXPECT_EQ(console.output, testing::kPatchableSummary + "\r\n");

    EXPECT_EQ(stampOf("civil0.sve").size, c.shaped.size);
    EXPECT_EQ(bytesAt("civil0.sve", 0, save.size()), testing::patched(save, 0));
    const auto tailAt = static_cast<std::int64_t>(c.shaped.size - c.tail.size());
    EXPECT_EQ(bytesAt("civil0.sve", tailAt, c.tail.size()), c.tail);
    std::filesystem::remove(dir / "civil0.sve");
  }
}

}  // namespace
}  // namespace tarnwick::linux_os
