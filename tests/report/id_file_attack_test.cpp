// The ID file of a start that runs as root in a folder other users reach,
// under attack and faults: who can open the new file while it is written,
// what a signal or a kill at any moment leaves, whether a folder swapped for
// a link is followed, and which failures end the run with status 1. The
// start is the real one over simulated drives, so it writes data; strace
// stops it, signals it or fails its calls at exact points.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "scratch_folder.h"
#include "start_run.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kOldContent[] = "OLD MODEL\r\nOLD SERIAL\r\n";
constexpr char kNewContent[] = "SIMULATED DISK\r\nSIM-0001\r\n";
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

Matcher OpensFolder(const fs::path& folder) {
  return [quoted = "\"" + folder.string() + "\""](const Syscall& call) {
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
      EXPECT_EQ(NamesInFolder(), (Names{".HddID.txt.tmp", "HddID", "HddID.txt"}));
      EXPECT_EQ(ScratchFolder::Read(folder / ".HddID.txt.tmp"), kNewContent);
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

// An ordinary user cannot give the file away: the new file is the user's
// own, with the old file's mode, over a file of root's in the user's folder
// that the user's group may write.
// Older kernels refuse an ordinary user the link of the descriptor itself
// (they answer ENOENT), so the unnamed file is linked through /proc there.
TEST_F(StartInAFolder, AsAnotherUserReplacesTheFileAsItsOwnWithTheOldMode) {
  const User nobody = Nobody();
  ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
  const std::vector<std::string> descriptorLinkRefused{"-einject=linkat:error=ENOENT:when=1"};
  for (const std::vector<std::string>& refusal : {std::vector<std::string>{}, descriptorLinkRefused}) {
    SCOPED_TRACE(refusal.empty() ? "as the kernel links" : "the descriptor's own link refused");
    PutOldFile();
    ASSERT_EQ(chown(idFile.c_str(), 0, nobody.gid), 0);
    chmod(idFile.c_str(), 0660);
    std::vector<std::string> options{"-u", "nobody"};
    options.insert(options.end(), refusal.begin(), refusal.end());
    const StartRun run = RunStartTraced(program, options);
    ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    struct stat info {};
    ASSERT_EQ(stat(idFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
    EXPECT_EQ(info.st_gid, nobody.gid);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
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
// start gives, or the file of a start that runs at the same moment (it
// holds its file's lock, as this test does here).
TEST_F(StartInAFolder, RemovesTheLeftoversOfKilledStartsButNoOneElsesFile) {
  const StartRun reference = RunStartTraced(program, {});
  PutOldFile();
  const std::size_t renamed = Find(reference.trace, [](const Syscall& call) { return call.name == "renameat"; });
  ASSERT_NE(renamed, kNotFound);
  const StartRun killed = RunStartTraced(program, {InjectAt(reference.trace, renamed, "signal=SIGKILL")});
  ASSERT_EQ(Ending(killed.status), "killed by SIGKILL");
  ASSERT_EQ(NamesInFolder(), (Names{".HddID.txt.tmp", "HddID", "HddID.txt"}));

  ScratchFolder::Write(folder / ".HddID.txt.tmp.1234567", kNewContent);  // an older start's
  ScratchFolder::Write(folder / ".HddID.txt.tmp.77", kNewContent);
  const User nobody = Nobody();
  ASSERT_EQ(chown((folder / ".HddID.txt.tmp.77").c_str(), nobody.uid, nobody.gid), 0);
  ScratchFolder::Write(folder / ".HddID.txt.tmp.42", kNewContent);
  const int running = open((folder / ".HddID.txt.tmp.42").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(running, LOCK_EX), 0);
  ScratchFolder::Write(folder / ".HddID.txt.tmp.notes", "kept");
  ScratchFolder::Write(top / "victim", "precious");
  fs::create_symlink(top / "victim", folder / ".HddID.txt.tmp.5");
  fs::create_directory(folder / ".HddID.txt.tmp.6");

  const StartRun run = RunStart(program);
  close(running);
  EXPECT_EQ(Ending(run.status), "exit 0") << run.errors;
  EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
  EXPECT_EQ(NamesInFolder(), (Names{".HddID.txt.tmp.42", ".HddID.txt.tmp.5", ".HddID.txt.tmp.6", ".HddID.txt.tmp.77",
                                    ".HddID.txt.tmp.notes", "HddID", "HddID.txt"}));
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

// HddID.txt as a link to a collection point elsewhere: a link of the
// folder's owner is written through, the target replaced safely in its own
// folder; one planted by another user is replaced by a plain file and its
// target left alone.
TEST_F(StartInAFolder, WritesThroughALinkOfTheFoldersOwnerOnly) {
  const fs::path collection = top / "collection";
  const fs::path collected = collection / "host-1.txt";
  struct Case {
    const char* name;
    bool plantedByNobody;
  };
  const Case cases[] = {{"the folder owner's link", false}, {"a link the user nobody planted", true}};
  const User nobody = Nobody();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutOldFile();
    fs::remove_all(collection);
    fs::create_directory(collection);
    ScratchFolder::Write(collected, kOldContent);
    chmod(collected.c_str(), 0640);
    fs::remove(idFile);
    fs::create_symlink("../collection/host-1.txt", idFile);
    if (c.plantedByNobody) {
      ASSERT_EQ(lchown(idFile.c_str(), nobody.uid, nobody.gid), 0);
    }

    const StartRun run = RunStart(program);
    ASSERT_EQ(Ending(run.status), "exit 0") << run.errors;
    EXPECT_EQ(fs::is_symlink(idFile), !c.plantedByNobody);
    EXPECT_EQ(ScratchFolder::Read(idFile), kNewContent);
    EXPECT_EQ(ScratchFolder::Read(collected), c.plantedByNobody ? kOldContent : kNewContent);
    EXPECT_EQ(fs::status(collected).permissions(), fs::perms(0640));
    EXPECT_EQ(NamesInFolder(), (Names{"HddID", "HddID.txt"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(collection), fs::directory_iterator()), 1);
  }
}

}  // namespace
