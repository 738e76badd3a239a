// The real program, copied into a folder of its own and started from another
// working folder: the ID file lands beside the executable; a failed write is
// reported and ends the run with status 1, not a crash; so is a run whose
// disks are refused for lack of rights.
//
// Each start sees the machine's disks only as the test shows them: in a
// mount namespace of its own, /dev is a tmpfs that holds no disk (a start
// with nothing to be refused, whatever this machine refuses even to root),
// or root's 0600 nodes of the machine's disks.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "scratch_folder.h"

namespace {

struct Outcome {
  int status;
  std::string output;  // standard output and standard error
};

enum class Disks { None, RootsOnly };
enum class User { Root, Nobody };

Outcome RunProgram(const std::filesystem::path& program, const std::filesystem::path& workingFolder, Disks disks,
                   User user) {
  std::string inside = "mount -t tmpfs none /dev && ";
  if (disks == Disks::RootsOnly) {
    inside += "for disk in /sys/block/*; do mknod -m 600 \"/dev/${disk##*/}\" b $(tr : ' ' < \"$disk/dev\"); done && ";
  }
  inside += "cd '" + workingFolder.string() + "' && exec ";
  if (user == User::Nobody) inside += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  inside.append("'").append(program.string()).append("' 2>&1");
  const std::string command =
      "unshare --mount sh -c \"" + std::regex_replace(inside, std::regex("[\"$]"), "\\$&") + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  return {pclose(pipe), output};
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a /dev of its own needs root";
    std::filesystem::copy_file(HDDID_PROGRAM, program);
  }
  ScratchFolder programFolder, workingFolder;
  std::filesystem::path program = programFolder / "HddID";
  std::filesystem::path idFile = programFolder / "HddID.txt";
};

TEST_F(Program, WritesTheIdFileBesideTheExecutableAndPrintsNothing) {
  const Outcome run = RunProgram(program, workingFolder.path(), Disks::None, User::Root);
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(idFile));
  EXPECT_TRUE(std::filesystem::is_empty(workingFolder.path()));
}

TEST_F(Program, AFailedWriteIsReportedAndEndsTheRunWithStatusOne) {
  std::filesystem::create_directory(idFile);
  const Outcome run = RunProgram(program, workingFolder.path(), Disks::None, User::Root);
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.output, "HddID: cannot write " + idFile.string() + ": it is a folder, not a file\n");
  EXPECT_TRUE(std::filesystem::is_directory(idFile));
}

// The disk layer's own refusal (EACCES at the disk's open), told by the
// start: the file is written as usual, the drives named, the status 1.
TEST_F(Program, AUserWithoutRightsIsToldWhichDrivesWereRefused) {
  ASSERT_EQ(chown(programFolder.path().c_str(), 65534, 65534), 0);
  ScratchFolder::Write(idFile, "OLD MODEL\r\nOLD SERIAL\r\n");
  ASSERT_EQ(chown(idFile.c_str(), 65534, 65534), 0);
  const Outcome run = RunProgram(program, workingFolder.path(), Disks::RootsOnly, User::Nobody);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && run.output.empty()) {
    GTEST_SKIP() << "this machine has no disk to be refused";
  }
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_TRUE(std::regex_match(run.output, std::regex("HddID: (drive [0-7] was|drives [0-7](, [0-7])* and [0-7] were) "
                                                      "refused for lack of administrator \\(root\\) rights\n")))
      << run.output;
  EXPECT_EQ(ScratchFolder::Read(idFile), "");
}

}  // namespace
