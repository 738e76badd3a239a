// The real program, copied into a folder of its own and started from another
// working folder: the ID file lands beside the executable; a failed write is
// reported and ends the run with status 1, not a crash.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "scratch_folder.h"

namespace {

struct Outcome {
  int status;
  std::string output;  // standard output and standard error
};

Outcome RunProgram(const std::filesystem::path& program, const std::filesystem::path& workingFolder) {
  const std::string command = "cd '" + workingFolder.string() + "' && '" + program.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  return {pclose(pipe), output};
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(HDDID_PROGRAM, program); }
  ScratchFolder programFolder, workingFolder;
  std::filesystem::path program = programFolder / "HddID";
};

TEST_F(Program, WritesTheIdFileBesideTheExecutableAndPrintsNothing) {
  const Outcome run = RunProgram(program, workingFolder.path());
  EXPECT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(programFolder / "HddID.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(workingFolder.path()));
}

TEST_F(Program, AFailedWriteIsReportedAndEndsTheRunWithStatusOne) {
  std::filesystem::create_directory(programFolder / "HddID.txt");
  const Outcome run = RunProgram(program, workingFolder.path());
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.output, "HddID: cannot write " + (programFolder / "HddID.txt").string() + ": Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(programFolder / "HddID.txt"));
}

}  // namespace
