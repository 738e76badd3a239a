// The real program, copied into a folder of its own and started from another
// working folder: the ID file lands beside the executable; a failed write is
// reported and ends the run with status 1, not a crash; so is a run whose
// disks are refused, for lack of rights or by the system itself.
//
// Each start sees the machine's disks only as the test shows them: in a
// mount namespace of its own, /dev is a tmpfs that holds no disk (a start
// with nothing to be refused, whatever this machine refuses even to root),
// or root's 0600 nodes of the machine's disks, which strace may refuse to
// open as a sandbox's device rules refuse them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "scratch_folder.h"

namespace {

struct Outcome {
  int status;
  std::string output;  // standard output and standard error
};

enum class Disks { None, RootsOnly, RefusedEvenToRoot };
enum class User { Root, Nobody };

// strace refusing every open of a disk's node with EPERM, and nothing else;
// its trace stays in the namespace's /dev. The leak checker of a sanitizer
// build cannot run under ptrace.
std::string RefusingEachDisk() {
  std::string strace =
      "env \"ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0\" strace -qq -o /dev/strace.log -e trace=openat "
      "-e inject=openat:error=EPERM";
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
    std::string name = entry.path().filename().string();
    std::replace(name.begin(), name.end(), '!', '/');
    strace += " -P /dev/" + name;
  }
  return strace + " ";
}

Outcome RunProgram(const std::filesystem::path& program, const std::filesystem::path& workingFolder, Disks disks,
                   User user) {
  std::string inside = "mount -t tmpfs none /dev && ";
  if (disks != Disks::None) {
    inside += "for disk in /sys/block/*; do mknod -m 600 \"/dev/${disk##*/}\" b $(tr : ' ' < \"$disk/dev\"); done && ";
  }
  inside += "cd '" + workingFolder.string() + "' && exec ";
  if (user == User::Nobody) inside += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (disks == Disks::RefusedEvenToRoot) inside += RefusingEachDisk();
  inside.append("'").append(program.string()).append("' 2>&1");
  const std::string command =
      "unshare --mount sh -c \"" + std::regex_replace(inside, std::regex("[\"$]"), "\\$&") + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  return {pclose(pipe), output};
}

// "drive 0 (/dev/sda)", "drives 0 (/dev/sda), 1 (/dev/sdb) and 2 (/dev/sdc)".
const std::string kDrive = "[0-7] \\(/dev/[^)]+\\)";
const std::string kDrivesAndNodes =
    "(drive " + kDrive + "|drives " + kDrive + "(, " + kDrive + ")* and " + kDrive + ")";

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

// A refused disk told by the start with its node and the system's reason:
// the layer's own refusal of a user without rights (EACCES at the disk's
// open), and one even to root, as a container's or a sandbox's device rules
// refuse it. The file is written as usual, the status 1.
TEST_F(Program, ARefusedDiskIsNamedWithItsNodeAndTheSystemsReason) {
  struct Case {
    const char* name;
    Disks disks;
    User user;
    std::string told;  // after the drives
  };
  const Case cases[] = {
      {"a user without rights", Disks::RootsOnly, User::Nobody,
       ": Permission denied: HddID must run as root to read (this disk|these disks)\n"},
      {"root, refused by the system", Disks::RefusedEvenToRoot, User::Root,
       ": Operation not permitted, though HddID runs as root: the system refuses (this disk|these disks) \\(a "
       "container or sandbox does this\\)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uid_t owner = c.user == User::Nobody ? 65534 : 0;
    ASSERT_EQ(chown(programFolder.path().c_str(), owner, owner), 0);
    ScratchFolder::Write(idFile, "OLD MODEL\r\nOLD SERIAL\r\n");
    ASSERT_EQ(chown(idFile.c_str(), owner, owner), 0);
    const Outcome run = RunProgram(program, workingFolder.path(), c.disks, c.user);
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 && run.output.empty()) {
      GTEST_SKIP() << "this machine has no disk to be refused";
    }
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_TRUE(std::regex_match(run.output, std::regex("HddID: " + kDrivesAndNodes + c.told))) << run.output;
    EXPECT_EQ(ScratchFolder::Read(idFile), "");
  }
}

}  // namespace
