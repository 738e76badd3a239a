// Replacing the ID file: the old file survives every failure, nothing planted
// beside it is written through, and no temporary file stays behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "id_file.h"
#include "scratch_folder.h"

namespace {

using Names = std::vector<std::string>;

// Each test gets a fresh folder in which SetUp has already written an ID file, so the file's
// content afterwards tells whether it was replaced or kept.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override { ScratchFolder::Write(target, "previous ID\r\n"); }

  // Expects the replacement to fail with a message naming the file and the reason.
  void ExpectFailure(const std::string& reason) {
    // Failure is reported by an exception. ADD_FAILURE does not end the test, so the caller's
    // checks of the file and folder still run.
    try {
      ReplaceFileContents(target, "new ID\r\n");
      ADD_FAILURE() << "the replacement did not fail";
    } catch (const IdFileError& error) {
      EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }

  // Must stay declared before target, whose initialiser uses it: members are built in order of
  // declaration.
  ScratchFolder folder;
  std::filesystem::path target = folder / "HddID.txt";
};

TEST_F(ReplaceFile, ReplacesTheContentWholeAndKeepsTheFilesMode) {
  // 0600 differs from the 0644 that a new file usually gets under umask 022, so a replacement that
  // lost the old mode would show.
  chmod(target.c_str(), 0600);
  ReplaceFileContents(target, "A\r\n");
  EXPECT_EQ(ScratchFolder::Read(target), "A\r\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

TEST_F(ReplaceFile, FailsInAReadOnlyFolderAndKeepsThePreviousFile) {
  if (ScratchFolder::CanMount()) {
    // A tmpfs mounted over the folder starts empty and hides the file from SetUp, so the file is
    // written again, and before the remount forbids it.
    folder.MountTmpfs(1 << 20);
    ScratchFolder::Write(target, "previous ID\r\n");
    folder.RemountReadOnly();
    ExpectFailure("Read-only file system");
  } else {
    // Without write permission on the folder no entry in it can be created or renamed. Such bits
    // do not stop root, hence the read-only mount above.
    std::filesystem::permissions(folder.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    ExpectFailure("Permission denied");
    // Given back so that the folder's entries can be removed again.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
  }
  EXPECT_EQ(ScratchFolder::Read(target), "previous ID\r\n");
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

TEST_F(ReplaceFile, FailsOnAFullDiskAndKeepsThePreviousFile) {
  if (!ScratchFolder::CanMount()) GTEST_SKIP() << "a tmpfs of its own needs root";
  folder.MountTmpfs(64 * 1024);
  ScratchFolder::Write(target, "previous ID\r\n");
  // Four times what the 64 KiB tmpfs holds, so no room is left for new content. The previous file
  // has to be written first.
  ScratchFolder::Write(folder / "filler", std::string(256 * 1024, 'x'));  // cut short when the disk is full
  ExpectFailure("No space left on device");
  EXPECT_EQ(ScratchFolder::Read(target), "previous ID\r\n");
  EXPECT_EQ(folder.Names(), (Names{"HddID.txt", "filler"}));
}

TEST_F(ReplaceFile, FailsWhereTheNameIsAFolderAndLeavesIt) {
  std::filesystem::remove(target);
  std::filesystem::create_directory(target);
  // Something inside the folder shows afterwards that it was neither emptied nor replaced.
  ScratchFolder::Write(target / "inside", "kept");
  ExpectFailure("Is a directory");
  EXPECT_EQ(ScratchFolder::Read(target / "inside"), "kept");
  EXPECT_EQ(folder.Names(), Names{"HddID.txt"});
}

TEST_F(ReplaceFile, NeverWritesThroughALinkPlantedAtTheFileOrTheTemporaryName) {
  const std::filesystem::path victim = folder / "victim";
  ScratchFolder::Write(victim, "precious");
  std::filesystem::remove(target);
  std::filesystem::create_symlink(victim, target);
  // Both links lead to victim, so a write that followed either one would change "precious".
  std::filesystem::create_symlink(victim, folder / ".HddID.txt.tmp");

  ReplaceFileContents(target, "new ID\r\n");

  EXPECT_EQ(ScratchFolder::Read(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ScratchFolder::Read(target), "new ID\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / ".HddID.txt.tmp"));  // not ours to remove
  EXPECT_EQ(folder.Names(), (Names{".HddID.txt.tmp", "HddID.txt", "victim"}));
}

TEST(IdFilePath, IsBesideTheExecutableWithAForwardSlash) {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(IdFilePath().string(), executable.parent_path().string() + "/HddID.txt");
}

}  // namespace
