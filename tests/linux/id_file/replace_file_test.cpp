// Replacing the ID file: the old file survives every failure, nothing planted
// beside it is written through, and no temporary file stays behind.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "id_file.h"
#include "platform_calls.h"
#include "scratch_folder.h"

using namespace report;

namespace {

using Names = std::vector<std::string>;

// The folder is opened anew for each replacement, as each start opens it:
// after a test has put a file system of its own over it.
void ReplaceAt(const std::filesystem::path& file, std::string_view bytes) {
  ReplaceFileContents(OpenFolder(file.parent_path()), file.filename().string(), bytes);
}

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override { ScratchFolder::Write(target, "previous ID\r\n"); }

  // Expects the replacement to fail with a message naming the file and the reason.
  void ExpectFailure(const std::string& reason) {
    try {
      ReplaceAt(target, "new ID\r\n");
      ADD_FAILURE() << "the replacement did not fail";
    } catch (const IdFileError& error) {
      EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }

  ScratchFolder folder;
  std::filesystem::path target = folder / "HddID.txt";
};

TEST_F(ReplaceFile, ReplacesTheContentWholeAndKeepsTheFilesMode) {
  chmod(target.c_str(), 0600);
  ReplaceAt(target, "A\r\n");
  EXPECT_EQ(ScratchFolder::Read(target), "A\r\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

// The ID file is a text file: the new one takes the old one's owner, group
// and access mode, never its set-user-ID, set-group-ID or sticky bit. With
// no old file it is ours, with what the umask leaves of 0666.
TEST_F(ReplaceFile, TakesTheOldFilesOwnerGroupAndAccessModeButNoSpecialBits) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* name;
    bool oldFile;
    uid_t owner;
    gid_t group;
    mode_t oldMode;  // or the umask, without an old file
    mode_t newMode;
  };
  const Case cases[] = {
      {"another user's file", true, nobody->pw_uid, nobody->pw_gid, 0640, 0640},
      {"set-user-ID, set-group-ID and sticky", true, 0, 0, 07755, 0755},
      {"another group's, for the group alone", true, 0, nobody->pw_gid, 0060, 0060},
      {"no old file, umask 022", false, 0, 0, 022, 0644},
      {"no old file, umask 077", false, 0, 0, 077, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    const mode_t umaskBefore = umask(c.oldFile ? 022 : c.oldMode);
    if (c.oldFile) {
      ScratchFolder::Write(target, "previous ID\r\n");
      ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod(target.c_str(), c.oldMode), 0);
    }
    ReplaceAt(target, "new ID\r\n");
    umask(umaskBefore);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.oldFile ? c.owner : geteuid());
    EXPECT_EQ(info.st_gid, c.oldFile ? c.group : getegid());
    EXPECT_EQ(info.st_mode & 07777, c.newMode);
    EXPECT_EQ(ScratchFolder::Read(target), "new ID\r\n");
    EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
  }
}

TEST_F(ReplaceFile, FailsInAReadOnlyFolderAndKeepsThePreviousFile) {
  if (ScratchFolder::CanMount()) {
    folder.MountTmpfs(1 << 20);
    ScratchFolder::Write(target, "previous ID\r\n");
    folder.RemountReadOnly();
    ExpectFailure("Read-only file system");
  } else {
    std::filesystem::permissions(folder.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ExpectFailure("Permission denied");
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(ScratchFolder::Read(target), "previous ID\r\n");
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

TEST_F(ReplaceFile, FailsOnAFullDiskAndKeepsThePreviousFile) {
  if (!ScratchFolder::CanMount()) GTEST_SKIP() << "a tmpfs of its own needs root";
  folder.MountTmpfs(64 * 1024);
  ScratchFolder::Write(target, "previous ID\r\n");
  ScratchFolder::Write(folder / "filler", std::string(256 * 1024, 'x'));  // cut short when the disk is full
  ExpectFailure("No space left on device");
  EXPECT_EQ(ScratchFolder::Read(target), "previous ID\r\n");
  EXPECT_EQ(folder.Names(), (Names{"HddID.txt", "filler"}));
}

TEST_F(ReplaceFile, FailsWhereTheNameIsAFolderAndLeavesIt) {
  std::filesystem::remove(target);
  std::filesystem::create_directory(target);
  ScratchFolder::Write(target / "inside", "kept");
  ExpectFailure("it is a folder, not a file");
  EXPECT_EQ(ScratchFolder::Read(target / "inside"), "kept");
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

// Planted by another user; a link that only root or the user could have
// chosen is written through (id_file_attack_test).
TEST_F(ReplaceFile, NeverWritesThroughALinkPlantedAtTheFileOrTheTemporaryName) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::filesystem::path victim = folder / "victim";
  ScratchFolder::Write(victim, "precious");
  std::filesystem::remove(target);
  std::filesystem::create_symlink(victim, target);
  std::filesystem::create_symlink(victim, folder / ".HddID.txt.HddID-tmp");
  for (const std::filesystem::path& link : {target, folder / ".HddID.txt.HddID-tmp"}) {
    ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }

  ReplaceAt(target, "new ID\r\n");

  EXPECT_EQ(ScratchFolder::Read(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ScratchFolder::Read(target), "new ID\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / ".HddID.txt.HddID-tmp"));  // not ours to remove
  EXPECT_EQ(folder.Names(), (Names{".HddID.txt.HddID-tmp", "HddID.txt", "victim"}));
}

}  // namespace
