#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/errno_table.h"
#include "platform/posix/posix_file_system.h"
#include "save/views.h"
#include "support/real_disk.h"

namespace tarnwick::posix {
namespace {

using Bytes = std::vector<std::uint8_t>;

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

class PosixFileSystemTest : public testing::RealDiskTest<PosixFileSystem> {
 protected:
  // The first byte of the file that an open of "civil0.sve" reaches.
  std::uint8_t firstByteOpened() {
    ByteView view = opened(ByteView::openReading(files, SaveFileName::forSave(0)));
    std::array<std::uint8_t, 1> byte{};
    EXPECT_TRUE(view.read(1, byte).ok());
    EXPECT_TRUE(view.close().ok());
    return byte[0];
  }
};

TEST_F(PosixFileSystemTest, FindsTheSaveWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> names;  // file i holds the byte i + 1
    std::uint8_t opened;
  };
  for (const Case& c : {
           Case{{"civil0.sve"}, 1}, Case{{"CIVIL0.SVE"}, 1}, Case{{"Civil0.Sve"}, 1},
           Case{{"civil0.sve", "CIVIL0.SVE"}, 2}, Case{{"civil0.sve", "Civil0.sve"}, 1},
           Case{{"cIvil0.sve", "CIvil0.sve", "Civil0.sve"}, 2},  // the lowest in byte order
       }) {
    for (const auto& entry : dir.entries()) {
      std::filesystem::remove(dir / entry);
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      dir.write(c.names[i], {static_cast<std::uint8_t>(i + 1)});
    }
    EXPECT_EQ(firstByteOpened(), c.opened) << c.names.back();
  }
}

TEST_F(PosixFileSystemTest, OpensNeverCreateAndRefuseAnythingButARegularFile) {
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  dir.write("CIVIL0.sve.bak", {1});
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::FileNotFound);
  std::filesystem::create_symlink("nowhere", dir / "civil0.sve");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::FileNotFound);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"CIVIL0.sve.bak", "civil0.sve"}));

  std::filesystem::remove(dir / "civil0.sve");
  ASSERT_EQ(::mkfifo("civil0.sve", 0644), 0);
  EXPECT_EQ(openFailure(Access::ReadOnly), ErrorNumber::PathFileAccessError);  // and does not hang
  std::filesystem::remove(dir / "civil0.sve");
  std::filesystem::create_directory(dir / "Civil0.SVE");
  EXPECT_EQ(openFailure(Access::ReadWrite), ErrorNumber::PathFileAccessError);
}

TEST_F(PosixFileSystemTest, ReadsAndWritesGoStraightToTheFile) {
  expectSharedHandlesSeeEachWrite("civil0.sve");
}

}  // namespace
}  // namespace tarnwick::posix
