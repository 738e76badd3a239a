#pragma once
// Runs a start as a program of its own, the way a user, a login script or a
// service manager would: with a umask, a file size limit, standard error on
// a pipe no one reads, or under strace, stopped wherever strace injects
// SIGSTOP.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups = {};  // the supplementary ones
};

// The user nobody, as the system names it.
User Nobody();

// Numbers that neither a user nor a group of the machine has, chosen when
// the test runs: users and groups of a test's own.
std::vector<unsigned> UnusedIds(std::size_t count);

struct StartSetup {
  std::optional<User> user;                            // as root, unless another user is named
  std::optional<std::filesystem::path> workingFolder;  // the test's own, unless one is named
  mode_t umask = 022;
  bool noFileSizeAllowed = false;  // as after `ulimit -f 0`
  bool closedPipeAsStandardError = false;
};

// One line of strace's output: a system call and what it returned.
struct Syscall {
  std::string name;
  std::vector<std::string> arguments;  // as strace prints them
  std::string result;                  // from the "=" on, errno and "(INJECTED)" included
  long Returned() const;               // the number the call returned
};

struct StartRun {
  int status = 0;              // as waitpid reports it
  std::string errors;          // what the start wrote on standard error
  std::vector<Syscall> trace;  // under strace: the start's calls, in order
};

StartRun RunStart(const std::filesystem::path& program, const StartSetup& setup = {});

// Runs the start under strace with these further options (-e inject=...).
// Each time the start is stopped by a SIGSTOP that strace injected, atStop
// runs with the start's process id, and the start is then continued.
StartRun RunStartTraced(const std::filesystem::path& program, const std::vector<std::string>& straceOptions,
                        const StartSetup& setup = {}, const std::function<void(pid_t)>& atStop = {});

// How a run ended, for failure messages: "exit 1", "killed by SIGTERM".
std::string Ending(int status);
