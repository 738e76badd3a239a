// The ID file of a start that runs as root in a folder other users reach,
// under attack and faults: who can open the new file while it is written,
// what a signal or a kill at any moment leaves, whether a folder swapped for
// a link is followed, and which failures end the run with status 1. The
// start is the real one over simulated drives, so it writes data; strace
// stops it, signals it or fails its calls at exact points.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "scratch_folder.h"
#include "start_run.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kOldContent[] = "OLD MODEL\r\nOLD SERIAL\r\n";
constexpr char kNewContent[] = "SIMULATED DISK\r\nSIM-0001\r\n";
// The new file's first name beside HddID.txt, where a kill may leave it.
constexpr char kNewFileName[] = ".HddID.txt.HddID-tmp";
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The harshest umask: a file created with the usual 0666 is open to all.
StartSetup UnderUmask000() {
  StartSetup setup;
  setup.umask = 0;
  return setup;
}

using Matcher = std::function<bool(const Syscall&)>;

std::size_t Find(const std::vector<Syscall>& trace, const Matcher& matches, std::size_t from = 0) {
  for (std::size_t i = from; i < trace.size(); ++i) {
    if (matches(trace[i])) return i;
  }
  return kNotFound;
}

// An -e inject option for this call of the trace alone: strace counts the
// calls of each system call from 1.
std::string InjectAt(const std::vector<Syscall>& trace, std::size_t index, const std::string& what) {
  const auto same = std::count_if(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                  [&](const Syscall& call) { return call.name == trace[index].name; });
  return "-einject=" + trace[index].name + ":" + what + ":when=" + std::to_string(same);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Matcher Call(const std::string& name, long fd) {
  return [=](const Syscall& call) {
    return call.name == name && !call.arguments.empty() && call.arguments[0] == std::to_string(fd);
  };
}

// The path as strace quotes it.
std::string Quoted(const fs::path& path) {
  std::string quoted(1, '"');
  return quoted.append(path.string()).append(1, '"');
}

Matcher OpensFolder(const fs::path& folder) {
  return [quoted = Quoted(folder)](const Syscall& call) {
    return call.name == "openat" && call.arguments.size() >= 3 && call.arguments[1] == quoted &&
           Has(call.arguments[2], "O_DIRECTORY");
  };
}

Matcher CreatesWith(const std::string& flag) {
  return [=](const Syscall& call) {
    return call.name == "openat" && call.arguments.size() >= 3 && Has(call.arguments[2], flag);
  };
}

std::string Describe(const Syscall& call) {
  std::string text = call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) text += (i ? ", " : "") + call.arguments[i];
  return text + ") = " + call.result;
}

// The files of the folder that the user nobody can open, for reading or
// for writing, but the program itself, which nobody must be able to open as
// the proof that it reaches the folder at all.
std::set<std::string> OpenedByNobody(const fs::path& folder) {
  int report[2];
  if (pipe(report) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const User nobody = Nobody();
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    if (setgroups(0, nullptr) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0) _exit(2);
    const int program = open((folder / "HddID").c_str(), O_RDONLY);
    if (program < 0) _exit(3);
    close(program);
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename() == "HddID") continue;
      for (const int access : {O_RDONLY, O_WRONLY}) {
        const int fd = open(entry.path().c_str(), access | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        const std::string line = entry.path().filename().string() + "\n";
        [[maybe_unused]] const ssize_t written = write(report[1], line.data(), line.size());
        close(fd);
      }
    }
    _exit(0);
  }
  close(report[1]);
  std::string names;
  char buffer[256];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
    names.append(buffer, static_cast<std::size_t>(got));
  }
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(Ending(status), "exit 0") << "the user nobody cannot reach the folder";
  std::set<std::string> opened;
  std::istringstream lines(names);
  for (std::string name; std::getline(lines, name);) opened.insert(name);
  return opened;
}

ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_ino;
}

// The two ways the new file comes to be: unnamed where the file system
// allows it, named where O_TMPFILE is refused (strace refuses it here).
enum class NewFile { Unnamed, Named };

std::string NameOf(NewFile way) { return way == NewFile::Unnamed ? "Unnamed" : "Named"; }

// The simulated start, copied into a folder of its own below a folder every
// user can reach, with an old ID file beside it.
class StartInAFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "these starts run as root";
    chmod(top.path().c_str(), 0755);
    fs::create_directory(folder);
    fs::copy_file(HDDID_SIMULATED_START, program);
    PutOldFile();
  }

  // Only the program and the old ID file, owned by root and readable by
  // root alone.
  void PutOldFile() {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path() != program) fs::remove_all(entry.path());
    }
    ScratchFolder::Write(idFile, kOldContent);
    chmod(idFile.c_str(), 0600);
  }

  // strace options that make the start create its new file this way.
  std::vector<std::string> WayOptions(NewFile way) {
    if (way == NewFile::Unnamed) return {};
    const StartRun reference = RunStartTraced(program, {});
    PutOldFile();
    const std::size_t unnamed = Find(reference.trace, CreatesWith("O_TMPFILE"));
    if (unnamed == kNotFound) {
      ADD_FAILURE() << "the start never tries an unnamed new file";
      return {};
    }
    return {InjectAt(reference.trace, unnamed, "error=EOPNOTSUPP")};
  }

  Names NamesInFolder() const {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder top;
  const fs::path folder = top / "program";
  const fs::path program = folder / "HddID";
  const fs::path idFile = folder / "HddID.txt";
};

class EitherNewFile : public StartInAFolder, public ::testing::WithParamInterface<NewFile> {};

INSTANTIATE_TEST_SUITE_P(IdFile, EitherNewFile, ::testing::Values(NewFile::Unnamed, NewFile::Named),
                         [](const auto& tested) { return NameOf(tested.param); });

TEST_P(EitherNewFile, IsCreatedForTheOwnerAloneAndOpenedUpOnlyOnceFlushed) {
  const std::vector<std::string> options = WayOptions(GetParam());
  chmod(idFile.c_str(), 0644);
  const StartRun run = RunStartTraced(program, options, UnderUmask000());
  ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
  const std::vector<Syscall>& trace = run.trace;

  const std::size_t opened = Find(trace, OpensFolder(folder));
  ASSERT_NE(opened, kNotFound) << "the folder is never opened";
  const std::string dir = std::to_string(trace[opened].Returned());
  const std::size_t created =
      Find(trace, CreatesWith(GetParam() == NewFile::Unnamed ? "O_TMPFILE" : "O_CREAT"), opened);
  ASSERT_NE(created, kNotFound) << "no new file after the folder is opened";
  const Syscall& create = trace[created];
  SCOPED_TRACE(Describe(create));
  ASSERT_EQ(create.arguments.size(), 4u);
  EXPECT_EQ(create.arguments[0], dir) << "not created in the opened folder";
  EXPECT_EQ(create.arguments[3], "0600");
  if (GetParam() == NewFile::Named) {
    EXPECT_TRUE(Has(create.arguments[2], "O_EXCL") && Has(create.arguments[2], "O_NOFOLLOW"));
  }

  const long fd = create.Returned();
  const std::size_t written = Find(trace, Call("write", fd), created);
  const std::size_t flushed = Find(trace, Call("fsync", fd), written);
  const std::size_t openedUp = Find(trace, Call("fchmod", fd), created);
  const std::size_t renamed = Find(trace, Call("renameat", std::stol(dir)), created);
  ASSERT_NE(renamed, kNotFound) << "not renamed within the opened folder";
  EXPECT_EQ(trace[renamed].arguments.at(2), dir);
  EXPECT_EQ(trace[renamed].arguments.at(3), "\"HddID.txt\"");
  ASSERT_NE(openedUp, kNotFound);
  EXPECT_EQ(trace[openedUp].arguments.at(1), "0644");
  EXPECT_TRUE(written < flushed && flushed != kNotFound && flushed < openedUp && openedUp < renamed)
      << "write " << written << ", fsync " << flushed << ", fchmod " << openedUp << ", rename " << renamed;
  for (std::size_t i = opened + 1; i < trace.size(); ++i) {
    for (const std::string& argument : trace[i].arguments) {
      EXPECT_FALSE(Has(argument, folder.string())) << "the folder looked up by name again: " << Describe(trace[i]);
    }
  }
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
}

TEST_P(EitherNewFile, IsNeverOpenToAnotherUserAtAnyPointOfTheRun) {
  // Stopped after every call but those that only map memory; the way's own
  // injection comes later, so that it wins for its call.
  std::vector<std::string> options{"-einject=!%memory:signal=SIGSTOP"};
  for (const std::string& option : WayOptions(GetParam())) options.push_back(option);
  int stops = 0;
  std::set<std::string> opened;
  const StartRun run = RunStartTraced(program, options, UnderUmask000(), [&](pid_t) {
    ++stops;
    for (const std::string& name : OpenedByNobody(folder)) opened.insert(name);
  });
  EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_GT(stops, 10) << "the start was not stopped at each of its calls";
  EXPECT_EQ(opened, std::set<std::string>{}) << "the user nobody opened these";
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
}

// Calls that only map memory (strace's %memory class): the allocator's and
// a sanitizer's runtime's, whose number varies from run to run under the
// sanitizer (its leak check at the end among them), so the n-th of them is
// no fixed point of the run.
bool MapsMemoryOnly(const std::string& name) {
  static const std::set<std::string> kMemoryCalls{"brk", "mmap", "munmap", "mprotect", "mremap", "madvise"};
  return kMemoryCalls.contains(name);
}

// The calls of the ID file's work, from the program's folder being looked
// up (the last reading of /proc/self/exe: a sanitizer's runtime reads it
// too, at its start) to the folder's flush, its last: the points to strike
// at. What comes after is the runtime's ending (a sanitizer's leak check
// among it). A named new file's run leaves out openat, whose injection
// refuses the unnamed file.
std::vector<std::size_t> FileWork(const std::vector<Syscall>& trace, NewFile way) {
  std::size_t start = kNotFound;
  std::size_t end = kNotFound;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].name == "readlink" && Has(trace[i].arguments.at(0), "/proc/self/exe")) start = i;
    if (trace[i].name == "fsync") end = i;
  }
  std::vector<std::size_t> points;
  if (start == kNotFound || end == kNotFound) return points;
  for (std::size_t i = start; i <= end; ++i) {
    if (trace[i].name == "exit_group" || MapsMemoryOnly(trace[i].name) ||
        (way == NewFile::Named && trace[i].name == "openat")) {
      continue;
    }
    points.push_back(i);
  }
  return points;
}

std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

class ASignal : public StartInAFolder, public ::testing::WithParamInterface<std::tuple<NewFile, int>> {};

INSTANTIATE_TEST_SUITE_P(IdFile, ASignal,
                         ::testing::Combine(::testing::Values(NewFile::Unnamed, NewFile::Named),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT)),
                         [](const auto& tested) {
                           return NameOf(std::get<0>(tested.param)) + "_" + SignalName(std::get<1>(tested.param));
                         });

// The signals a user or a service manager sends end the run wherever they
// come, but never before a named new file is renamed or removed.
TEST_P(ASignal, AfterAnyCallEndsTheRunWithAWholeIdFileAndNothingElse) {
  const auto [way, signal] = GetParam();
  const std::vector<std::string> options = WayOptions(way);
  const StartRun reference = RunStartTraced(program, options);
  PutOldFile();
  const std::vector<std::size_t> points = FileWork(reference.trace, way);
  ASSERT_GT(points.size(), 8u);
  for (const std::size_t point : points) {
    SCOPED_TRACE("after " + Describe(reference.trace[point]));
    std::vector<std::string> struck = options;
    struck.push_back(InjectAt(reference.trace, point, "signal=" + SignalName(signal)));
    const StartRun run = RunStartTraced(program, struck);
    EXPECT_EQ(Ending(run.status), "killed by " + SignalName(signal)) << run.errors;
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    const std::string content = ScratchFolder::Read(idFile);
    EXPECT_TRUE(content == kOldContent || content == kNewContent) << content;
    PutOldFile();
  }
}

// SIGKILL cannot be held off: it can only leave the complete new file under
// its fresh name, between that name's link and its rename. strace's SIGKILL
// ends the start as it enters the call.
TEST_F(StartInAFolder, AKillLeavesNothingButBetweenTheLinkAndTheRename) {
  const StartRun reference = RunStartTraced(program, {});
  PutOldFile();
  const std::vector<Syscall>& trace = reference.trace;
  const std::size_t linked = Find(trace, [](const Syscall& call) { return call.name == "linkat"; });
  const std::size_t renamed = Find(trace, [](const Syscall& call) { return call.name == "renameat"; });
  ASSERT_NE(linked, kNotFound) << "the new file is never linked to a name";
  ASSERT_NE(renamed, kNotFound);
  const std::vector<std::size_t> points = FileWork(trace, NewFile::Unnamed);
  ASSERT_GT(points.size(), 8u);
  for (const std::size_t point : points) {
    SCOPED_TRACE("entering " + Describe(trace[point]));
    const StartRun run = RunStartTraced(program, {InjectAt(trace, point, "signal=SIGKILL")});
    EXPECT_EQ(Ending(run.status), "killed by SIGKILL");
    if (point > linked && point <= renamed) {
      EXPECT_EQ(NamesInFolder(), (Names{kNewFileName, "HddID", "HddID.txt"}));
      EXPECT_EQ(ScratchFolder::Read(folder / kNewFileName), kNewContent);
    } else {
      EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    }
    PutOldFile();
  }
}

TEST_F(StartInAFolder, FollowsNoLinkPlantedInTheFoldersPlaceWhileItRuns) {
  const fs::path moved = top / "moved";
  const fs::path decoy = top / "decoy";
  fs::create_directory(decoy);
  int stops = 0;
  // Stopped once the new file is flushed, the folder is moved away and a
  // link to another folder takes its place.
  const StartRun run = RunStartTraced(program, {"-einject=fsync:signal=SIGSTOP:when=1"}, {}, [&](pid_t) {
    ++stops;
    fs::rename(folder, moved);
    fs::create_directory_symlink(decoy, folder);
  });
  ASSERT_EQ(stops, 1);
  EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_EQ(ScratchFolder::Read(moved / "HddID.txt"), kNewContent);
  EXPECT_TRUE(fs::is_empty(decoy));
  EXPECT_TRUE(fs::is_symlink(folder));
}

TEST_F(StartInAFolder, FailuresAroundTheFolderGiveStatusOneUnlessItCannotBeFlushedAtAll) {
  struct Case {
    const char* name;
    bool flush;  // else the folder's opening
    const char* error;
    const char* ending;
    const char* reason;  // null: no message
    const char* content;
  };
  const Case cases[] = {
      {"the folder cannot be opened", false, "EACCES", "exit 1", "Permission denied", kOldContent},
      {"flushing the folder fails", true, "EIO", "exit 1",
       "Input/output error; the new file is in place but may not be durable", kNewContent},
      {"the file system cannot flush a folder", true, "EINVAL", "exit 0", nullptr, kNewContent},
  };
  const StartRun reference = RunStartTraced(program, {});
  const std::vector<Syscall>& trace = reference.trace;
  const std::size_t opened = Find(trace, OpensFolder(folder));
  ASSERT_NE(opened, kNotFound);
  const std::size_t flushed = Find(trace, Call("fsync", trace[opened].Returned()), opened);
  ASSERT_NE(flushed, kNotFound) << "the folder is never flushed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    const StartRun run =
        RunStartTraced(program, {InjectAt(trace, c.flush ? flushed : opened, "error=" + std::string(c.error))});
    EXPECT_EQ(Ending(run.status), c.ending);
    EXPECT_EQ(run.errors, c.reason ? "HddID: cannot write " + idFile.string() + ": " + c.reason + "\n" : "");
    EXPECT_EQ(ScratchFolder::Read(idFile), c.content);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

TEST_F(StartInAFolder, AFileSizeLimitIsReportedAsAFailureAndKeepsTheOldFile) {
  StartSetup noFileSize;
  noFileSize.noFileSizeAllowed = true;
  const StartRun run = RunStart(program, noFileSize);
  EXPECT_EQ(Ending(run.status), "exit 1");
  EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": File too large\n");
  EXPECT_EQ(ScratchFolder::Read(idFile), kOldContent);
  EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
}

TEST_F(StartInAFolder, AFailureEndsWithStatusOneEvenWhenNoOneReadsStandardError) {
  fs::remove(idFile);
  fs::create_directory(idFile);
  StartSetup closedPipe;
  closedPipe.closedPipeAsStandardError = true;
  const StartRun run = RunStart(program, closedPipe);
  EXPECT_EQ(Ending(run.status), "exit 1");
  EXPECT_TRUE(fs::is_directory(idFile));
}

// An ordinary user's start replaces the user's own file, which keeps its
// group and mode. Older kernels refuse an ordinary user the link of the
// descriptor itself (they answer ENOENT), so the unnamed file is linked
// through /proc there.
TEST_F(StartInAFolder, AsAnotherUserReplacesItsOwnFileKeepingItsGroupAndMode) {
  const User nobody = Nobody();
  ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
  const std::vector<std::string> descriptorLinkRefused{"-einject=linkat:error=ENOENT:when=1"};
  for (const std::vector<std::string>& refusal : {std::vector<std::string>{}, descriptorLinkRefused}) {
    SCOPED_TRACE(refusal.empty() ? "as the kernel links" : "the descriptor's own link refused");
    PutOldFile();
    ASSERT_EQ(chown(idFile.c_str(), nobody.uid, nobody.gid), 0);
    chmod(idFile.c_str(), 0640);
    const ino_t before = InodeOf(idFile);
    std::vector<std::string> options{"-u", "nobody"};
    options.insert(options.end(), refusal.begin(), refusal.end());
    const StartRun run = RunStartTraced(program, options);
    ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    struct stat info {};
    ASSERT_EQ(stat(idFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(info.st_ino, before) << "rewritten in place, not replaced";
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// A folder a group shares (root:staff 0775) and a user of that group, of
// another primary group, starting there: a new file could have only that
// user as its owner, and the group only where the user is in it, so a file
// whose owner or group it cannot keep is rewritten in place, as an open for
// writing would have done, and keeps them both and its mode. Rewritten in
// place, a file with another hard link there could be another's file that
// someone of the group linked: it is refused.
TEST_F(StartInAFolder, AsAUserOfASharedFolderNeverGivesTheOldModeToAnotherOwnerOrGroup) {
  const std::vector<unsigned> ids = UnusedIds(5);
  const uid_t bob = ids[0];
  const uid_t dave = ids[1];
  const gid_t staff = ids[2];
  const gid_t users = ids[3];
  const gid_t other = ids[4];
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool hardLinked;
    bool replaced;       // else rewritten in place, or refused where hard linked
    const char* reason;  // of the refusal
  };
  const Case cases[] = {
      {"another member's file", bob, staff, 0660, false, false, nullptr},
      {"the user's own file in the shared group", dave, staff, 0640, false, true, nullptr},
      {"the user's own file in a group the user is not in", dave, other, 0660, false, false, nullptr},
      {"another member's file with a second hard link", bob, staff, 0660, true, false,
       "its owner and group cannot be given to a new file (Operation not permitted), nor may it be rewritten in "
       "place: it has other hard links and others may write its folder, so it is not rewritten in place"},
  };
  ASSERT_EQ(chown(folder.c_str(), 0, staff), 0);
  chmod(folder.c_str(), 0775);
  StartSetup setup;
  setup.user = User{dave, users, {staff}};
  const fs::path link = folder / "shared.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    ASSERT_EQ(chown(idFile.c_str(), c.owner, c.group), 0);
    chmod(idFile.c_str(), c.mode);
    if (c.hardLinked) fs::create_hard_link(idFile, link);
    const ino_t before = InodeOf(idFile);

    const StartRun run = RunStart(program, setup);
    EXPECT_EQ(Ending(run.status), c.reason ? "exit 1" : "exit 0") << run.errors;
    if (c.reason) {
      EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": " + c.reason + "\n");
    }
    EXPECT_EQ(ScratchFolder::Read(idFile), c.reason ? kOldContent : kNewContent);
    struct stat after {};
    ASSERT_EQ(stat(idFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino != before, c.replaced);
    if (c.hardLinked) {
      EXPECT_EQ(ScratchFolder::Read(link), kOldContent);
    }
    fs::remove(link);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// The last lookup of the program's own file: a sanitizer's runtime reads
// /proc/self/exe too, at its start.
std::size_t LastProgramLookup(const std::vector<Syscall>& trace) {
  std::size_t last = kNotFound;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].name == "readlink" && Has(trace[i].arguments.at(0), "/proc/self/exe")) last = i;
  }
  return last;
}

// Whoever owns the program's folder may, during a root start, move it away
// and put a link to another folder in its place, or remove the program. The
// start opens its folder before the drives are queried and checks that it
// holds the running program: stopped right after reading its own path, the
// folder is swapped, and the start refuses to write anywhere.
TEST_F(StartInAFolder, RefusesAFolderThatNoLongerHoldsTheRunningProgram) {
  const fs::path moved = top / "moved";
  const fs::path decoy = top / "decoy";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"the folder moved away and a link to another, with a copy of the program, in its place",
       [&] {
         fs::rename(folder, moved);
         fs::create_directory(decoy);
         fs::copy_file(moved / "HddID", decoy / "HddID");
         ScratchFolder::Write(decoy / "HddID.txt", kOldContent);
         fs::create_directory_symlink(decoy, folder);
       },
       [&] {
         EXPECT_EQ(ScratchFolder::Read(decoy / "HddID.txt"), kOldContent);
         EXPECT_EQ(ScratchFolder::Read(moved / "HddID.txt"), kOldContent);
         fs::remove(folder);
         fs::remove_all(decoy);
         fs::rename(moved, folder);
       }},
      {"the program's file removed", [&] { fs::rename(program, top / "HddID"); },
       [&] {
         EXPECT_EQ(ScratchFolder::Read(idFile), kOldContent);
         fs::rename(top / "HddID", program);
       }},
  };
  const StartRun reference = RunStartTraced(program, {});
  PutOldFile();
  const std::size_t looked = LastProgramLookup(reference.trace);
  ASSERT_NE(looked, kNotFound);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int stops = 0;
    const StartRun run = RunStartTraced(program, {InjectAt(reference.trace, looked, "signal=SIGSTOP")}, {},
                                        [&](pid_t) { ++stops, c.meanwhile(); });
    ASSERT_EQ(stops, 1);
    EXPECT_EQ(Ending(run.status), "exit 1");
    EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": " + folder.string() +
                              " does not hold the running program (it was moved, replaced or removed)\n");
    c.undo();
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// Every signal whose default action ends the process, but SIGXFSZ, which
// the start ignores so that a file size limit is an error of its own, and
// SIGTRAP, which strace needs.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
                              SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  34,      64};

// A sanitizer's runtime handles the faults' signals itself: it reports them
// and exits, once they are let through.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool CaughtBySanitizer(int signal) { return kSanitized && (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE); }

// Sent while the new file has a name of its own (just after the unnamed
// file's link, or the named file's creation), each one waits until the
// file is renamed: the run ends by that signal with the whole new file in
// place and nothing beside it.
TEST_F(StartInAFolder, HoldsEverySignalThatEndsTheRunWhileTheNewFileHasAName) {
  for (const NewFile way : {NewFile::Unnamed, NewFile::Named}) {
    SCOPED_TRACE(NameOf(way));
    const std::vector<std::string> options = WayOptions(way);
    const StartRun reference = RunStartTraced(program, options);
    PutOldFile();
    const std::size_t created = Find(reference.trace, CreatesWith("O_CREAT"));
    const std::size_t named = way == NewFile::Unnamed
                                  ? Find(reference.trace, [](const Syscall& call) { return call.name == "linkat"; })
                                  : Find(reference.trace, Call("write", reference.trace.at(created).Returned()));
    ASSERT_NE(named, kNotFound);
    for (const int signal : kEndingSignals) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + Describe(reference.trace[named]));
      std::vector<std::string> struck = options;
      struck.push_back(InjectAt(reference.trace, named, "signal=" + std::to_string(signal)));
      const StartRun run = RunStartTraced(program, struck);
      if (!CaughtBySanitizer(signal)) {
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << Ending(run.status);
      }
      EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
      EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
      PutOldFile();
    }
  }
}

// A start killed between the link and the rename leaves its complete new
// file; the next start removes that and older ones of its own user, but
// nothing that is another user's, not a regular file, not under a name a
// start gives (another program's ".HddID.txt.tmp" among them), or the file
// of a start that runs at the same moment (it holds its file's lock, as
// this test does here).
TEST_F(StartInAFolder, RemovesTheLeftoversOfKilledStartsButNoOneElsesFile) {
  const StartRun reference = RunStartTraced(program, {});
  PutOldFile();
  const std::size_t renamed = Find(reference.trace, [](const Syscall& call) { return call.name == "renameat"; });
  ASSERT_NE(renamed, kNotFound);
  const StartRun killed = RunStartTraced(program, {InjectAt(reference.trace, renamed, "signal=SIGKILL")});
  ASSERT_EQ(Ending(killed.status), "killed by SIGKILL");
  ASSERT_EQ(NamesInFolder(), (Names{kNewFileName, "HddID", "HddID.txt"}));

  const auto numbered = [](const std::string& suffix) { return std::string(kNewFileName) + "." + suffix; };
  ScratchFolder::Write(folder / numbered("1234567"), kNewContent);  // an older start's
  ScratchFolder::Write(folder / numbered("77"), kNewContent);
  const User nobody = Nobody();
  ASSERT_EQ(chown((folder / numbered("77")).c_str(), nobody.uid, nobody.gid), 0);
  ScratchFolder::Write(folder / numbered("42"), kNewContent);
  const int running = open((folder / numbered("42")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(running, LOCK_EX), 0);
  Names kept{numbered("42"), numbered("77"), "HddID", "HddID.txt"};
  // Numbers a start never gives (a leading zero, beyond an unsigned int),
  // and names that other programs give.
  for (const std::string& name : {numbered("007"), numbered("4294967296"), numbered("12345678901234567890123"),
                                  numbered("notes"), std::string(".HddID.txt.tmp"), std::string(".HddID.txt.tmp.1")}) {
    ScratchFolder::Write(folder / name, "kept");
    kept.push_back(name);
  }
  ScratchFolder::Write(top / "victim", "precious");
  fs::create_symlink(top / "victim", folder / numbered("5"));
  fs::create_directory(folder / numbered("6"));
  kept.insert(kept.end(), {numbered("5"), numbered("6")});
  std::sort(kept.begin(), kept.end());

  const StartRun run = RunStart(program);
  close(running);
  EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
  EXPECT_EQ(NamesInFolder(), kept);
  EXPECT_EQ(ScratchFolder::Read(top / "victim"), "precious");
}

// A file system that keeps no Unix owner or mode (a FUSE FAT mount answers
// ENOSYS) still gets the new file; any other failure to set them keeps the
// old one.
TEST_F(StartInAFolder, PutsTheFileInPlaceWhereTheFileSystemKeepsNoModeOrOwner) {
  struct Case {
    const char* inject;
    const char* ending;
    const char* content;
  };
  const Case cases[] = {
      {"fchmod:error=ENOSYS", "exit 0", kNewContent},     {"fchown:error=ENOSYS", "exit 0", kNewContent},
      {"fchmod:error=EOPNOTSUPP", "exit 0", kNewContent}, {"fchown:error=EOPNOTSUPP", "exit 0", kNewContent},
      {"fchmod:error=EIO", "exit 1", kOldContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inject);
    PutOldFile();
    const StartRun run = RunStartTraced(program, {std::string("-einject=") + c.inject});
    EXPECT_EQ(Ending(run.status), c.ending) << run.errors;
    EXPECT_EQ(ScratchFolder::Read(idFile), c.content);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

TEST_F(StartInAFolder, RefusesToOverwriteAProgramNamedLikeTheIdFile) {
  fs::remove(idFile);
  fs::copy_file(program, idFile);
  const StartRun run = RunStart(idFile);
  EXPECT_EQ(Ending(run.status), "exit 1");
  EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": it is the running program\n");
  EXPECT_EQ(ScratchFolder::Read(idFile), ScratchFolder::Read(program));
  EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
}

// As an open of the file for writing would have: a read-only file is
// refused to a user who may not write it and left as it is; root, who may,
// replaces it and it stays read-only.
TEST_F(StartInAFolder, RefusesAReadOnlyFileToAUserWhoMayNotWriteIt) {
  const User nobody = Nobody();
  struct Case {
    const char* name;
    bool asNobody;
    const char* ending;
    const char* content;
  };
  const Case cases[] = {
      {"the user nobody, in its own folder", true, "exit 1", kOldContent},
      {"root", false, "exit 0", kNewContent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    const User owner = c.asNobody ? nobody : User{0, 0};
    ASSERT_EQ(chown(folder.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(chown(idFile.c_str(), owner.uid, owner.gid), 0);
    chmod(idFile.c_str(), 0444);
    const StartRun run = c.asNobody ? RunStartTraced(program, {"-u", "nobody"}) : RunStart(program);
    EXPECT_EQ(Ending(run.status), c.ending) << run.errors;
    if (c.asNobody) {
      EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": Permission denied\n");
    }
    EXPECT_EQ(ScratchFolder::Read(idFile), c.content);
    struct stat info {};
    ASSERT_EQ(stat(idFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    EXPECT_EQ(info.st_uid, owner.uid);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// A service user's start in root's 0755 folder may make no new file there,
// but may write its own ID file: the file is rewritten in place (the same
// file, its owner and mode as they were).
TEST_F(StartInAFolder, RewritesTheFileInPlaceWhereNoNewFileMayBeMade) {
  const User nobody = Nobody();
  ASSERT_EQ(chown(idFile.c_str(), nobody.uid, nobody.gid), 0);
  chmod(idFile.c_str(), 0644);
  struct stat before {};
  ASSERT_EQ(stat(idFile.c_str(), &before), 0);
  const StartRun run = RunStartTraced(program, {"-u", "nobody"});
  ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
  struct stat after {};
  ASSERT_EQ(stat(idFile.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, nobody.uid);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  // Opened without following a link and truncated only once open.
  const std::size_t opened = Find(run.trace, [](const Syscall& call) {
    return call.name == "openat" && call.arguments.size() >= 3 && call.arguments[1] == "\"HddID.txt\"" &&
           Has(call.arguments[2], "O_WRONLY");
  });
  ASSERT_NE(opened, kNotFound);
  EXPECT_TRUE(Has(run.trace[opened].arguments[2], "O_NOFOLLOW") && !Has(run.trace[opened].arguments[2], "O_TRUNC"))
      << Describe(run.trace[opened]);
}

// Every entry below a folder but those of one folder skipped: owner, mode
// and content or link text, to see that a start wrote, made or changed
// nothing but what it should have.
std::map<std::string, std::string> Entries(const fs::path& top, const fs::path& skipped) {
  std::map<std::string, std::string> entries;
  for (auto entry = fs::recursive_directory_iterator(top); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == skipped) {
      entry.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    lstat(entry->path().c_str(), &info);
    std::ostringstream described;
    described << info.st_uid << " " << std::oct << (info.st_mode & 07777) << " ";
    if (S_ISLNK(info.st_mode)) described << "link " << fs::read_symlink(entry->path()).string();
    if (S_ISREG(info.st_mode)) described << "file " << ScratchFolder::Read(entry->path());
    if (S_ISDIR(info.st_mode)) described << "folder";
    entries[fs::relative(entry->path(), top)] = described.str();
  }
  return entries;
}

// A command of the test's own, as root; how it ended.
int RunCommand(std::vector<std::string> command) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A folder or a file of the user nobody.
void GiveToNobody(const fs::path& path) {
  const User nobody = Nobody();
  ASSERT_EQ(lchown(path.c_str(), nobody.uid, nobody.gid), 0) << path;
}

// HddID.txt as root's link to a collection point elsewhere: followed only
// where no one but root could have chosen where it leads, every folder and
// link on the way root's, none open to others but a sticky folder whose
// entry on the way is root's. Else the link is replaced by a plain file and
// nothing beyond it is touched. "secret" is root's file that another user
// would have the start overwrite. Where the link is followed, nothing
// beside the target but the target changes, nor does another program's
// temporary file of it.
TEST_F(StartInAFolder, FollowsALinkOnlyWhereNoOneElseChoseWhereItLeads) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // in the top folder, beside the program's
    const char* link;
    const char* target;  // what the link leads to, where it is followed; null where not
  };
  const fs::path collect = top / "collect";
  const fs::path shared = top / "shared";
  const auto sharedFolder = [&] {
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
  };
  const auto file = [](const fs::path& path, mode_t mode) {
    ScratchFolder::Write(path, kOldContent);
    chmod(path.c_str(), mode);
  };
  const Case cases[] = {
      {"root's folders all the way", [&] { fs::create_directory(collect), file(collect / "host-1.txt", 0640); },
       "../collect/host-1.txt", "collect/host-1.txt"},
      {"a target yet to be made in root's folder", [&] { fs::create_directory(collect); }, "../collect/host-1.txt",
       "collect/host-1.txt"},
      {"root's file beside another program's temporary file of it",
       [&] {
         fs::create_directory(collect);
         file(collect / "state.json", 0644);
         file(collect / ".state.json.tmp", 0600);
       },
       "../collect/state.json", "collect/state.json"},
      {"another user's folder, whose link leads to root's secret",
       [&] {
         fs::create_directory(collect);
         GiveToNobody(collect);
         fs::create_symlink("../secret", collect / "host-1.txt");
         GiveToNobody(collect / "host-1.txt");
       },
       "../collect/host-1.txt", nullptr},
      {"a target yet to be made in another user's folder",
       [&] { fs::create_directory(collect), GiveToNobody(collect); }, "../collect/host-1.txt", nullptr},
      {"a sticky folder's subfolder that another user made first",
       [&] {
         sharedFolder();
         fs::create_directory(shared / "collect");
         GiveToNobody(shared / "collect");
         fs::create_symlink("../../secret", shared / "collect" / "host-1.txt");
         GiveToNobody(shared / "collect" / "host-1.txt");
       },
       "../shared/collect/host-1.txt", nullptr},
      {"another user's file in a sticky folder",
       [&] { sharedFolder(), file(shared / "x", 0644), GiveToNobody(shared / "x"); }, "../shared/x", nullptr},
      {"root's file in a sticky folder", [&] { sharedFolder(), file(shared / "x", 0644); }, "../shared/x", "shared/x"},
      {"a target yet to be made in a sticky folder", sharedFolder, "../shared/x", nullptr},
      {"root's second link, through another user's folder",
       [&] {
         fs::create_directory(collect);
         fs::create_symlink("../theirs/host-1.txt", collect / "host-1.txt");
         fs::create_directory(top / "theirs");
         GiveToNobody(top / "theirs");
         file(top / "theirs" / "host-1.txt", 0644);
       },
       "../collect/host-1.txt", nullptr},
      {"an absolute link through root's folders", [&] { fs::create_directory(collect), file(collect / "a", 0600); }, "",
       "collect/a"},
      {"a link in a folder others may write",
       [&] { fs::create_directory(collect), file(collect / "host-1.txt", 0644), chmod(folder.c_str(), 0777); },
       "../collect/host-1.txt", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(top.path())) {
      if (entry.path() != folder) fs::remove_all(entry.path());
    }
    chmod(folder.c_str(), 0755);
    PutOldFile();
    file(top / "secret", 0600);
    c.arrange();
    fs::remove(idFile);
    fs::create_symlink(*c.link ? fs::path(c.link) : top / c.target, idFile);
    std::map<std::string, std::string> expected = Entries(top.path(), folder);
    if (c.target != nullptr) {
      struct stat info {};
      const bool existed = stat((top / c.target).c_str(), &info) == 0;
      std::ostringstream after;
      after << 0 << " " << std::oct << (existed ? info.st_mode & 07777 : 0644) << " file " << kNewContent;
      expected[c.target] = after.str();
    }

    const StartRun run = RunStart(program);
    ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(fs::is_symlink(idFile), c.target != nullptr);
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    EXPECT_EQ(Entries(top.path(), folder), expected);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// The link's owner and where it leads are read through one descriptor of
// it: swapped all the while by someone who may write its folder (root's
// link for one of theirs that leads to root's secret), no start ever writes
// the secret.
TEST_F(StartInAFolder, NoSwapOfTheLinkWhileItIsReadLeadsAStartToAnotherFile) {
  chmod(folder.c_str(), 0777);
  fs::create_directory(top / "collect");
  ScratchFolder::Write(top / "collect" / "host-1.txt", kOldContent);
  ScratchFolder::Write(top / "secret", "precious");
  chmod((top / "secret").c_str(), 0600);
  const fs::path decoy = folder / "decoy";
  const pid_t swapper = fork();
  if (swapper == 0) {
    const User nobody = Nobody();
    if (setgroups(0, nullptr) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0) _exit(2);
    for (;;) renameat2(AT_FDCWD, idFile.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  // Starts raced by the swap: a count, not a time, so that a loaded
  // machine runs them all (a second on an idle one).
  for (int starts = 0; starts < 300; ++starts) {
    for (const fs::path& name : {idFile, decoy}) fs::remove(name);
    fs::create_symlink("../collect/host-1.txt", idFile);
    fs::create_symlink("../secret", decoy);
    GiveToNobody(decoy);
    const StartRun run = RunStart(program);
    if (Ending(run.status) != "exit 0") ADD_FAILURE() << "start " << starts << ": " << run.errors;
    if (ScratchFolder::Read(top / "secret") != "precious") {
      ADD_FAILURE() << "start " << starts << " wrote root's secret";
      break;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(ScratchFolder::Read(top / "collect" / "host-1.txt"), kOldContent) << "a link in a folder others may write "
                                                                                 "was followed";
}

// In a UTS, network and mount namespace of the start's own (sysfs mounted
// again there, so that it shows that namespace's loopback), so the
// machine's own settings are never at stake: a root link to a kernel
// setting is followed to a file that can be neither replaced nor made new
// beside, and is not rewritten in place.
TEST_F(StartInAFolder, NeverWritesAKernelSettingThroughALink) {
  struct Case {
    const char* setting;
    const char* reached;  // the setting's own path, its links followed
    const char* kind;
  };
  const Case cases[] = {{"/proc/sys/kernel/hostname", "/proc/sys/kernel/hostname", "proc"},
                        {"/sys/class/net/lo/ifalias", "/sys/devices/virtual/net/lo/ifalias", "sysfs"}};
  const fs::path errors = top / "errors";
  const fs::path after = top / "after";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    PutOldFile();
    fs::remove(idFile);
    fs::create_symlink(c.setting, idFile);
    const std::string inside =
        "mount -t sysfs none /sys && printf kept > /proc/sys/kernel/hostname && printf kept > "
        "/sys/class/net/lo/ifalias && { '" +
        program.string() + "' 2> '" + errors.string() + "'; echo $?; cat " + c.setting + "; } > '" + after.string() +
        "'";
    ASSERT_EQ(Ending(RunCommand({"unshare", "--uts", "--net", "--mount", "sh", "-c", inside})), "exit 0") << inside;
    EXPECT_EQ(ScratchFolder::Read(after), "1\nkept\n") << "the status, and the setting afterwards";
    EXPECT_EQ(ScratchFolder::Read(errors), "HddID: cannot write " + std::string(c.reached) + ", the target of " +
                                               idFile.string() + ": it is in the kernel's " + c.kind +
                                               " file system, not on a disk or a network\n");
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

enum class Node { CharacterDevice, Fifo, Socket };

void MakeNode(Node node, const fs::path& path) {
  if (node == Node::CharacterDevice) {
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // /dev/null's
  } else if (node == Node::Fifo) {
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  } else {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
}

// Only regular files are written or replaced: a device node, a FIFO or a
// socket at the name, or where a trusted link leads, is refused and left
// as it was, the message naming the target a link led to.
TEST_F(StartInAFolder, RefusesAnythingButARegularFileAtTheNameOrBehindALink) {
  struct Case {
    Node node;
    const char* kind;
  };
  const Case cases[] = {
      {Node::CharacterDevice, "a character device"}, {Node::Fifo, "a FIFO"}, {Node::Socket, "a socket"}};
  const fs::path elsewhere = top / "elsewhere";
  for (const bool behindALink : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (behindALink ? " behind a link" : " at the name"));
      PutOldFile();
      fs::remove(idFile);
      fs::remove_all(elsewhere);
      fs::create_directory(elsewhere);
      const fs::path node = behindALink ? elsewhere / "node" : idFile;
      MakeNode(c.node, node);
      if (behindALink) fs::create_symlink("../elsewhere/node", idFile);
      struct stat before {};
      ASSERT_EQ(lstat(node.c_str(), &before), 0);

      const StartRun run = RunStart(program);
      EXPECT_EQ(Ending(run.status), "exit 1");
      const std::string file = behindALink ? node.string() + ", the target of " + idFile.string() : idFile.string();
      EXPECT_EQ(run.errors, "HddID: cannot write " + file + ": it is " + c.kind + ", not a file\n");
      struct stat after {};
      ASSERT_EQ(lstat(node.c_str(), &after), 0);
      EXPECT_TRUE(after.st_ino == before.st_ino && after.st_mode == before.st_mode && after.st_rdev == before.st_rdev);
      EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    }
  }
}

// What getfattr shows of every extended attribute of a file, the access
// ACL (system.posix_acl_access) among them.
std::string Attributes(const fs::path& path) {
  FILE* pipe = popen(("getfattr --absolute-names -d -m - -e hex '" + path.string() + "' 2>&1").c_str(), "r");
  std::string shown;
  char buffer[256];
  while (std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) shown.append(buffer, got);
  pclose(pipe);
  return shown;
}

// What getfattr shows of every extended attribute but one: nothing at all
// (not even the file's name) where that one was the only one.
std::string Without(const std::string& shown, const char* attribute) {
  if (attribute == nullptr) return shown;
  std::istringstream lines(shown);
  std::string kept;
  bool others = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(std::string(attribute) + "=", 0) == 0) continue;
    others |= line.find('=') != std::string::npos;
    kept += line + "\n";
  }
  return others ? kept : "";
}

// The new file carries the old one's extended attributes, its ACL among
// them, and no ACL the folder's default gives where the old had none; one
// that cannot be carried (the user may not set it) has the file rewritten
// in place instead, or, where that may not be either, the file refused. A
// file capability goes, as the set-user-ID and set-group-ID bits go; a
// trusted attribute is carried by root's start, while another user's
// cannot see it.
TEST_F(StartInAFolder, CarriesTheOldFilesExtendedAttributesAndAclButNoFileCapability) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> arrange;  // commands, with {} for the ID file's path
    bool asNobody;
    bool inPlace;
    const char* refusal;  // the reason given, where the start must fail
    const char* lost;     // the attribute the new file is without
  };
  const std::string folderPath = folder.string();
  const fs::path copy = top / "copy.txt";
  const Case cases[] = {
      {"an ACL for another user and a group shut out, and a user attribute",
       {{"setfacl", "-m", "u:nobody:r,g::-", "{}"}, {"setfattr", "-n", "user.origin", "-v", "fleet", "{}"}},
       false,
       false,
       nullptr,
       nullptr},
      {"no ACL, in a folder whose default ACL would give one",
       {{"setfacl", "-d", "-m", "u:nobody:rw", folderPath}},
       false,
       false,
       nullptr,
       nullptr},
      {"a program's set-ID bits and file capabilities (cap_setuid,cap_dac_override+ep)",
       {{"chmod", "6755", "{}"},
        {"setfattr", "-n", "security.capability", "-v", "0x0100000282000000000000000000000000000000", "{}"},
        {"setfattr", "-n", "user.origin", "-v", "fleet", "{}"}},
       false,
       false,
       nullptr,
       "security.capability"},
      {"a trusted attribute, in root's start",
       {{"setfattr", "-n", "trusted.origin", "-v", "fleet", "{}"}},
       false,
       false,
       nullptr,
       nullptr},
      {"a trusted attribute, in the start of the user whose file and folder it is",
       {{"chown", "nobody:", folderPath, "{}"}, {"setfattr", "-n", "trusted.origin", "-v", "fleet", "{}"}},
       true,
       false,
       nullptr,
       "trusted.origin"},
      {"a security attribute that the user may not set",
       {{"chown", "nobody:", folderPath, "{}"}, {"setfattr", "-n", "security.hddid", "-v", "kept", "{}"}},
       true,
       true,
       nullptr,
       nullptr},
      {"the same, the file with another link in a folder others may write",
       {{"chown", "nobody:", folderPath, "{}"},
        {"chmod", "777", folderPath},
        {"setfattr", "-n", "security.hddid", "-v", "kept", "{}"},
        {"ln", "{}", copy.string()}},
       true,
       true,
       "its extended attribute security.hddid cannot be given to a new file (Operation not permitted), nor may it be "
       "rewritten in place: it has other hard links and others may write its folder, so it is not rewritten in "
       "place",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCommand({"setfacl", "-b", "-k", folderPath});
    PutOldFile();
    for (std::vector<std::string> command : c.arrange) {
      for (std::string& word : command) word = word == "{}" ? idFile.string() : word;
      ASSERT_EQ(Ending(RunCommand(command)), "exit 0") << command[0];
    }
    const std::string attributes = Attributes(idFile);
    struct stat before {};
    ASSERT_EQ(stat(idFile.c_str(), &before), 0);
    StartSetup setup;
    if (c.asNobody) setup.user = Nobody();

    const StartRun run = RunStart(program, setup);
    EXPECT_EQ(Ending(run.status), c.refusal ? "exit 1" : "exit 0") << run.errors;
    if (c.refusal) {
      EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() + ": " + c.refusal + "\n");
    }
    EXPECT_EQ(ScratchFolder::Read(idFile), c.refusal ? kOldContent : kNewContent);
    EXPECT_EQ(Attributes(idFile), Without(attributes, c.lost));
    struct stat after {};
    ASSERT_EQ(stat(idFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, c.inPlace ? before.st_mode : before.st_mode & ~mode_t{S_ISUID | S_ISGID | S_ISVTX});
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    chown(folder.c_str(), 0, 0);
    chmod(folder.c_str(), 0755);
    fs::remove(copy);
  }
  RunCommand({"setfacl", "-b", "-k", folderPath});
}

// A file with another hard link is rewritten in place, so the other name
// shows the new text too, where no one else may write the folder; where
// others may (a group or everyone), that link could have been planted to
// another user's file, and the file is replaced.
TEST_F(StartInAFolder, KeepsAHardLinkWhereNoOneElseMayWriteTheFolder) {
  struct Case {
    mode_t folderMode;
    bool inPlace;
  };
  const fs::path copy = top / "copy.txt";
  for (const Case& c : {Case{0755, true}, Case{0775, false}, Case{0777, false}}) {
    SCOPED_TRACE(c.folderMode);
    PutOldFile();
    fs::remove(copy);
    fs::create_hard_link(idFile, copy);
    chmod(folder.c_str(), c.folderMode);
    const ino_t before = InodeOf(idFile);
    const StartRun run = RunStart(program);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    EXPECT_EQ(ScratchFolder::Read(copy), c.inPlace ? kNewContent : kOldContent);
    EXPECT_EQ(InodeOf(idFile) == before, c.inPlace);
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
  }
}

// A start killed between its new file's link and rename leaves a leftover
// that the next start removes: one that a root start gave the old file's
// owner (in root's folder, where that owner's own starts rewrite in place),
// and a write-only one of its own user's.
TEST_F(StartInAFolder, ALeftoverGivenAwayOrWriteOnlyIsRemovedByTheNextStart) {
  struct Case {
    const char* name;
    bool nobodysFolder;
    mode_t mode;
    bool nobodyStarts;
  };
  const Case cases[] = {
      {"a root start over another user's file", false, 0640, false},
      {"a write-only file of the user's own", true, 0200, true},
  };
  const User nobody = Nobody();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    if (c.nobodysFolder) GiveToNobody(folder);
    GiveToNobody(idFile);
    chmod(idFile.c_str(), c.mode);
    std::vector<std::string> options{"-einject=renameat:signal=SIGKILL:when=1"};
    if (c.nobodyStarts) options.insert(options.begin(), {"-u", "nobody"});
    const StartRun killed = RunStartTraced(program, options);
    ASSERT_EQ(Ending(killed.status), "killed by SIGKILL");
    struct stat leftover {};
    ASSERT_EQ(lstat((folder / kNewFileName).c_str(), &leftover), 0);
    EXPECT_EQ(leftover.st_uid, nobody.uid);
    EXPECT_EQ(leftover.st_mode & 07777, c.mode);

    StartSetup setup;
    if (c.nobodyStarts) setup.user = nobody;
    const StartRun run = RunStart(program, setup);
    EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    chown(folder.c_str(), 0, 0);
  }
}

// A start whose drives were refused for lack of rights lists and saves them
// as drives that are not there, then says so and ends with status 1; a
// drive that opens but is no ATA disk is no refusal. Refused to root, the
// drives are not put down to a lack of rights.
TEST_F(StartInAFolder, ARunWithoutRightsToTheDrivesNamesThemAndEndsWithStatusOne) {
  struct Case {
    bool asNobody;
    const char* message;
  };
  const Case cases[] = {
      {true,
       "HddID: drives 0 (\\\\.\\PhysicalDrive0) and 1 (\\\\.\\PhysicalDrive1): simulated error 5: HddID must run "
       "as root to read these disks\n"},
      {false,
       "HddID: drives 0 (\\\\.\\PhysicalDrive0) and 1 (\\\\.\\PhysicalDrive1): simulated error 5, though HddID "
       "runs as root: the system refuses these disks (a container or sandbox does this)\n"},
  };
  fs::copy_file(HDDID_SIMULATED_START_WITHOUT_RIGHTS, program, fs::copy_options::overwrite_existing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asNobody ? "the user nobody" : "root");
    PutOldFile();
    StartSetup setup;
    if (c.asNobody) {
      GiveToNobody(folder);
      GiveToNobody(idFile);
      setup.user = Nobody();
    }
    const StartRun run = RunStart(program, setup);
    EXPECT_EQ(Ending(run.status), "exit 1");
    EXPECT_EQ(run.errors, c.message);
    EXPECT_EQ(ScratchFolder::Read(idFile), "");
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    chown(folder.c_str(), 0, 0);
  }
}

// In root's 0755 folder with the service user's file, the user's starts
// rewrite it in place while root's starts replace it: a start that finds
// the name replaced between judging and opening it tries again.
TEST_F(StartInAFolder, AnOwnersStartRacingRootsReplacementsRewritesInPlace) {
  const User nobody = Nobody();
  GiveToNobody(idFile);
  chmod(idFile.c_str(), 0644);
  // Three loops of root's starts, in a process group of their own.
  const pid_t replacing = fork();
  if (replacing == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", "for loop in 1 2 3; do while :; do \"$0\"; done & done; wait", program.c_str(),
          nullptr);
    _exit(127);
  }
  ASSERT_GT(replacing, 0);
  setpgid(replacing, replacing);
  StartSetup asNobody;
  asNobody.user = nobody;
  int failed = 0;
  std::string firstError;
  for (int start = 0; start < 100; ++start) {
    const StartRun run = RunStart(program, asNobody);
    if (Ending(run.status) != "exit 0" && failed++ == 0) firstError = run.errors;
  }
  kill(-replacing, SIGKILL);
  waitpid(replacing, nullptr, 0);
  EXPECT_EQ(failed, 0) << firstError;
}

// In a sticky folder open to all, root's 0666 file may be written by any
// user but neither replaced nor given to a new file: it is rewritten in
// place.
TEST_F(StartInAFolder, RewritesInPlaceRootsFileInAStickyFolder) {
  chmod(folder.c_str(), 01777);
  chmod(idFile.c_str(), 0666);
  const ino_t before = InodeOf(idFile);
  StartSetup asNobody;
  asNobody.user = Nobody();
  const StartRun run = RunStart(program, asNobody);
  EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
  EXPECT_EQ(InodeOf(idFile), before);
  EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
}

// chattr's flags of a folder (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS), added or
// taken away: 0, or the errno of the file system that keeps none.
int ChangeFlags(const fs::path& folder, int flags, bool add) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int now = 0;
  int error = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 ? 0 : errno;
  now = add ? now | flags : now & ~flags;
  if (error == 0 && ioctl(fd, FS_IOC_SETFLAGS, &now) != 0) error = errno;
  if (fd >= 0) close(fd);
  return error;
}

// The program's folder where it may be made append-only or immutable: the
// test's own folder where its file system keeps those flags, else an ext4
// image of the test's own mounted in its place. Skipped, with the reason,
// where neither can be had.
class StartInAFlaggedFolder : public StartInAFolder {
 protected:
  void SetUp() override {
    StartInAFolder::SetUp();
    if (IsSkipped()) return;
    const int error = ChangeFlags(folder, FS_APPEND_FL, true);
    if (error == 0) {
      ChangeFlags(folder, FS_APPEND_FL, false);
      return;
    }
    const fs::path image = top / "ext4.img";
    ScratchFolder::Write(image, "");
    fs::resize_file(image, 8 << 20);
    if (Ending(RunCommand({"mkfs.ext4", "-q", "-F", image.string()})) != "exit 0" ||
        Ending(RunCommand({"mount", "-o", "loop", image.string(), folder.string()})) != "exit 0") {
      GTEST_SKIP() << "the test's file system keeps no append-only flag (" << std::strerror(error)
                   << "), and no ext4 image can be mounted here";
    }
    mounted_ = true;
    fs::copy_file(HDDID_SIMULATED_START, program);
    PutOldFile();
  }
  void TearDown() override {
    ChangeFlags(folder, FS_APPEND_FL | FS_IMMUTABLE_FL, false);
    if (mounted_) umount2(folder.c_str(), MNT_DETACH);
  }

 private:
  bool mounted_ = false;
};

// A folder that lets no name be removed or replaced would keep a new file's
// name for good: the start judges the folder before it makes any, and
// rewrites the old file in place (the folder's flags bind root too). With
// no old file, the new one is given the ID file's own name, whole where it
// may be made unnamed; an immutable folder takes none.
TEST_F(StartInAFlaggedFolder, RewritesInPlaceBeforeMakingANameTheFolderWouldKeep) {
  struct Case {
    const char* name;
    int flag;
    bool oldFile;
    NewFile way;
    const char* error;  // the reason of a refusal, or null
  };
  const Case cases[] = {
      {"an append-only folder", FS_APPEND_FL, true, NewFile::Unnamed, nullptr},
      {"an immutable folder", FS_IMMUTABLE_FL, true, NewFile::Unnamed, nullptr},
      {"an append-only folder without an old file", FS_APPEND_FL, false, NewFile::Unnamed, nullptr},
      {"the same where the file cannot be made unnamed", FS_APPEND_FL, false, NewFile::Named, nullptr},
      {"an immutable folder without an old file", FS_IMMUTABLE_FL, false, NewFile::Unnamed, "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    if (!c.oldFile) fs::remove(idFile);
    const ino_t before = c.oldFile ? InodeOf(idFile) : 0;
    std::vector<std::string> options;
    if (c.way == NewFile::Named) {
      // Where the unnamed file comes in this very start.
      ASSERT_EQ(ChangeFlags(folder, c.flag, true), 0);
      const StartRun reference = RunStartTraced(program, {});
      ASSERT_EQ(ChangeFlags(folder, c.flag, false), 0);
      fs::remove(idFile);
      const std::size_t unnamed = Find(reference.trace, CreatesWith("O_TMPFILE"));
      ASSERT_NE(unnamed, kNotFound);
      options.push_back(InjectAt(reference.trace, unnamed, "error=EOPNOTSUPP"));
    }
    ASSERT_EQ(ChangeFlags(folder, c.flag, true), 0);
    const StartRun run = RunStartTraced(program, options);
    ASSERT_EQ(ChangeFlags(folder, c.flag, false), 0);

    EXPECT_EQ(Ending(run.status), c.error ? "exit 1" : "exit 0") << run.errors;
    EXPECT_EQ(run.errors, c.error ? "HddID: cannot write " + idFile.string() + ": " + c.error + "\n" : "");
    EXPECT_EQ(NamesInFolder(), c.error ? Names{"HddID"} : (Names{"HddID", "HddID.txt"}));
    if (c.error) continue;
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    if (c.oldFile) {
      EXPECT_EQ(InodeOf(idFile), before);
      EXPECT_EQ(Find(run.trace, CreatesWith("O_TMPFILE")), kNotFound) << "a new file was tried";
      EXPECT_EQ(Find(run.trace, CreatesWith("O_CREAT")), kNotFound) << "a new file was tried";
    }
  }
}

// A new file that a failure leaves because its name cannot be removed is
// named in the message, and the next start removes it.
TEST_F(StartInAFolder, NamesTheNewFileAFailureCouldNotRemove) {
  const StartRun run =
      RunStartTraced(program, {"-einject=renameat:error=EIO:when=1", "-einject=unlinkat:error=EPERM:when=1"});
  EXPECT_EQ(Ending(run.status), "exit 1");
  EXPECT_EQ(run.errors, "HddID: cannot write " + idFile.string() +
                            ": Input/output error; its new file could not be removed (Operation not permitted) and "
                            "stays as " +
                            (folder / kNewFileName).string() + "\n");
  EXPECT_EQ(ScratchFolder::Read(idFile), kOldContent);
  EXPECT_EQ(NamesInFolder(), (Names{kNewFileName, "HddID", "HddID.txt"}));
  const StartRun next = RunStart(program);
  EXPECT_EQ(Ending(next.status), "exit 0") << next.errors;
  EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
}

// The ID file goes beside the file the kernel runs, joined to its folder
// with one slash, whatever the working folder and whichever path or link
// the program was started by: never into the working folder, never beside
// a link, never as a file named "program\HddID.txt" beside the folder.
TEST(IdFilePath, IsBesideTheExecutableWhateverTheWorkingFolderOrTheLinkItIsStartedBy) {
  const ScratchFolder top;
  const fs::path programFolder = top / "program";
  const fs::path links = top / "links";
  const fs::path working = top / "working";
  for (const fs::path& made : {programFolder, links, working}) fs::create_directory(made);
  fs::copy_file(HDDID_SIMULATED_START, programFolder / "HddID");
  fs::create_symlink(programFolder / "HddID", links / "HddID");
  const auto namesIn = [](const fs::path& folder) {
    Names names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  StartSetup elsewhere;
  elsewhere.workingFolder = working;
  for (const fs::path& started : {programFolder / "HddID", links / "HddID", fs::path("../links/HddID")}) {
    SCOPED_TRACE(started);
    fs::remove(programFolder / "HddID.txt");
    const StartRun run = RunStart(started, elsewhere);
    EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(ScratchFolder::Read(programFolder / "HddID.txt"), kNewContent);
    EXPECT_EQ(namesIn(programFolder), (Names{"HddID", "HddID.txt"}));
    EXPECT_EQ(namesIn(links), Names{"HddID"});
    EXPECT_EQ(namesIn(working), Names{});
    EXPECT_EQ(namesIn(top.path()), (Names{"links", "program", "working"}));
  }
}

// Run from memory (a memfd), the program is in no folder: refused, and the
// message names the file as "/HddID.txt", the separator once.
TEST_F(StartInAFolder, RefusesAProgramRunFromMemory) {
  const int memory = memfd_create("HddID", 0);
  ASSERT_GE(memory, 0);
  const std::string bytes = ScratchFolder::Read(program);
  ASSERT_EQ(write(memory, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const StartRun run = RunStart("/proc/self/fd/" + std::to_string(memory));
  close(memory);
  EXPECT_EQ(Ending(run.status), "exit 1");
  EXPECT_EQ(
      run.errors,
      "HddID: cannot write /HddID.txt: / does not hold the running program (it was moved, replaced or removed)\n");
}

}  // namespace
