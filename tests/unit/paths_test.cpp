// DOS file names on a Linux file system: either separator, parts matched
// without regard to case, drive letters through the drive map, and the
// current drive and directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"
#include "tests/support/tempdir.h"

namespace {

// Builds a small tree of mixed-case names in a temporary directory, then looks it up through the
// DOS calls under other spellings. SetUp notes the working directory first, because tests change
// directory, and TearDown goes back to it after the base fixture's own teardown. Open reduces an
// attempt to its error code and Current turns the reported path into a string, so the tests
// compare plain values.
class Paths : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    char Here[4096];
    ASSERT_NE(getcwd(Here, sizeof Here), nullptr);
    Start = Here;
    Dir.Write("BBS/Node1/DOOR.SYS", "door");
    Dir.Write("mail/users", "users");
    Dir.Write("mail/Sub Dir/x", "");
  }
  void TearDown() override {
    DoorTest::TearDown();
    ASSERT_EQ(chdir(Start.c_str()), 0);
  }

  // Opens Name and returns the DOS error code, closing it again.
  int Open(const std::string& Name) {
    int Handle = -1;
    int Error = DosOpen(Name.c_str(), DosOpenRead, Handle);
    if (Error == DosOk) DosClose(Handle);
    return Error;
  }

  std::string Current() {
    char Path[4096];
    int Length = DosCurrentDirectory(Path, sizeof Path);
    return std::string(Path, static_cast<std::size_t>(Length));
  }

  std::string Start;
  TempDir Dir;
};

TEST_F(Paths, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(Open(Dir / "bbs/node1/door.sys"), DosOk);
  EXPECT_EQ(Open(Dir / "BBS\\NODE1\\Door.Sys"), DosOk);
  EXPECT_EQ(Open(Dir / "bbs/node1/dorinfo1.def"), DosFileNotFound);
  // Which part is missing decides the error: an absent file in an existing directory is file not
  // found, an absent directory such as node9 is path not found.
  EXPECT_EQ(Open(Dir / "bbs/node9/door.sys"), DosPathNotFound);
  EXPECT_EQ(Open(""), DosFileNotFound);
}

TEST_F(Paths, DirectoriesAreNoFiles) {
  EXPECT_EQ(Open(Dir / "bbs"), DosAccessDenied);
}

TEST_F(Paths, DrivesReachTheirMappedDirectories) {
  ASSERT_EQ(PlatformSetting("D:", (Dir / "mail").c_str()), nullptr);
  EXPECT_EQ(Open("D:\\USERS"), DosOk);
  EXPECT_EQ(Open("d:/users"), DosOk);
  EXPECT_EQ(Open("E:\\USERS"), DosInvalidDrive);
  EXPECT_EQ(Open("D:\\NOPE\\USERS"), DosPathNotFound);
}

TEST_F(Paths, DriveAndDirectoryChanges) {
  ASSERT_EQ(PlatformSetting("C:", Dir.Path().c_str()), nullptr);
  ASSERT_EQ(PlatformSetting("D:", (Dir / "mail").c_str()), nullptr);
  ASSERT_EQ(DosChangeDirectory("C:\\BBS\\NODE1"), DosOk);
  // Entered as NODE1, reported as Node1: the path comes back in the spelling on disk.
  EXPECT_EQ(Current(), "C:\\BBS\\Node1");
  EXPECT_EQ(DosSetDrive('d'), DosOk);
  // mail lies inside the directory mapped to C:, yet as D: it is a root of its own.
  EXPECT_EQ(Current(), "D:\\");
  EXPECT_EQ(DosChangeDirectory("D:\\sub dir"), DosOk);
  EXPECT_EQ(Current(), "D:\\Sub Dir");
  // Each drive keeps its own current directory.
  EXPECT_EQ(DosSetDrive('C'), DosOk);
  EXPECT_EQ(Current(), "C:\\BBS\\Node1");
  EXPECT_EQ(DosSetDrive('Q'), DosInvalidDrive);
  EXPECT_EQ(DosChangeDirectory("C:\\NOWHERE"), DosPathNotFound);
  EXPECT_EQ(DosChangeDirectory("Q:\\"), DosInvalidDrive);
  // The three failed calls above left both the drive and its directory as they were.
  EXPECT_EQ(Current(), "C:\\BBS\\Node1");
}

TEST_F(Paths, HostDirectoriesOutsideEveryDriveStayHostPaths) {
  ASSERT_EQ(DosChangeDirectory((Dir / "mail").c_str()), DosOk);
  char Resolved[4096];
  // realpath resolves symbolic links, so the comparison also holds where the temporary directory
  // is reached through one.
  ASSERT_NE(realpath((Dir / "mail").c_str(), Resolved), nullptr);
  EXPECT_EQ(Current(), Resolved);
  EXPECT_EQ(Open("USERS"), DosOk);
}

}  // namespace
