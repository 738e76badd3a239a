#include "start_run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "scratch_folder.h"

namespace {

// Limits a traced run as a whole, the time spent in atStop included. An untraced run is waited for
// without a limit.
constexpr auto kLongestRun = std::chrono::seconds(30);
// strace logs the signal's delivery on a line of its own; this text marks the stop itself.
// Matching it counts each stop once and means the process is already halted when atStop runs.
constexpr char kStopLine[] = "--- stopped by SIGSTOP ---";

void SetUpChild(const StartSetup& setup, int errors, bool traced) {
  if (setup.user && (setgroups(setup.user->groups.size(), setup.user->groups.data()) != 0 ||
                     setgid(setup.user->gid) != 0 || setuid(setup.user->uid) != 0)) {
    _exit(126);
  }
  if (setup.workingFolder && chdir(setup.workingFolder->c_str()) != 0) _exit(126);
  umask(setup.umask);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);  // a start ended by SIGQUIT leaves no core
  if (setup.noFileSizeAllowed) setrlimit(RLIMIT_FSIZE, &none);
  dup2(errors, STDERR_FILENO);
  // The leak checker of a sanitizer build cannot run under ptrace.
  if (traced) {
    const char* options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":detect_leaks=0").c_str(), 1);
  }
}

// Splits strace's argument list at its top-level commas.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) current += text[i++];
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']') {
      // Only a comma at depth 0 and outside quotes separates: 3, {a, b}, "c, d" gives three
      // arguments, with their braces and quotes kept.
      --depth;
    } else if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
      if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// Lines of `strace -f` start with the process id; signals and exits are
// not calls.
std::optional<Syscall> ParseLine(const std::string& line) {
  // Skips the process id and the blanks after it. A line with no blank gives npos here and is
  // dropped by the next check.
  const std::size_t call = line.find_first_not_of(' ', line.find(' '));
  if (call == std::string::npos || line.compare(call, 3, "---") == 0 || line.compare(call, 3, "+++") == 0) {
    return std::nullopt;
  }
  // strace pads short calls with spaces before " = ".
  const std::size_t open = line.find('(', call);
  // For "12 close(3)      = 0", open is 8, equals is 16 and close steps back over the padding to
  // 10, which gives the name "close", the argument "3" and the result "0".
  const std::size_t equals = line.rfind(" = ");
  if (open == std::string::npos || equals == std::string::npos || equals < open) return std::nullopt;
  const std::size_t close = line.find_last_not_of(' ', equals);
  if (line[close] != ')') return std::nullopt;
  return Syscall{line.substr(call, open - call), SplitArguments(line.substr(open + 1, close - open - 1)),
                 line.substr(equals + 3)};
}

std::vector<Syscall> ParseTrace(const std::string& text) {
  std::vector<Syscall> trace;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (auto call = ParseLine(line)) trace.push_back(std::move(*call));
  }
  return trace;
}

// Continues the start after each stop that strace reports, until it ends.
int FollowStops(pid_t child, const std::filesystem::path& traceFile, const std::function<void(pid_t)>& atStop) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
  std::size_t handled = 0;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return status;
    // The whole file is read again at each poll, and handled tells how many of its stop lines were
    // already answered. Until strace creates the file, this reads as empty.
    const std::string trace = ScratchFolder::Read(traceFile);
    std::size_t seen = 0;
    for (std::size_t at = trace.find(kStopLine); at != std::string::npos; at = trace.find(kStopLine, at + 1)) {
      if (++seen <= handled) continue;
      // The process id opens the stop line. On the file's first line rfind gives npos, and adding
      // 1 wraps it to 0, the start of the text.
      const pid_t stopped = static_cast<pid_t>(std::atol(trace.c_str() + trace.rfind('\n', at) + 1));
      if (atStop) atStop(stopped);
      kill(stopped, SIGCONT);
      ++handled;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      throw std::runtime_error("the start under strace did not end");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

StartRun Run(const std::filesystem::path& program, const std::vector<std::string>& straceOptions,
             const StartSetup& setup, const std::function<void(pid_t)>& atStop) {
  const bool traced = !straceOptions.empty();
  // Holds the trace outside the program's folder, so tests that list that folder do not see it. It
  // is removed on return, after the trace has been parsed.
  ScratchFolder work;
  const std::filesystem::path traceFile = work / "trace";
  std::vector<std::string> command;
  if (traced) command = {"strace", "-f", "-qq", "-o", traceFile.string()};
  command.insert(command.end(), straceOptions.begin(), straceOptions.end());
  if (traced) command.push_back("--");
  command.push_back(program.string());

  // Standard error is a pipe, which a file size limit does not reach.
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Closed before the fork so that the child has no copy either: with no reader left, its writes
  // to standard error fail.
  if (setup.closedPipeAsStandardError) close(errors[0]);
  const pid_t child = fork();
  if (child == 0) {
    SetUpChild(setup, errors[1], traced);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if the exec failed, for instance when strace is not installed; the run then
    // ends as "exit 127".
    _exit(127);
  }
  // The parent's write end must go, or the read loop below would never see the end of the pipe.
  close(errors[1]);
  if (child < 0) throw std::runtime_error("fork failed");

  StartRun run;
  if (traced) {
    run.status = FollowStops(child, traceFile, atStop);
    run.trace = ParseTrace(ScratchFolder::Read(traceFile));
  } else {
    waitpid(child, &run.status, 0);
  }
  if (!setup.closedPipeAsStandardError) {
    char buffer[4096];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;) {
      run.errors.append(buffer, static_cast<std::size_t>(got));
    }
    close(errors[0]);
  }
  return run;
}

}  // namespace

User Nobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("there is no user nobody");
  // The ids are copied out because getpwnam's record may be overwritten by a later lookup.
  return {nobody->pw_uid, nobody->pw_gid};
}

std::vector<unsigned> UnusedIds(std::size_t count) {
  std::vector<unsigned> ids;
  std::random_device random;
  // Above the ranges that distributions give accounts, below nobody's.
  for (unsigned id = 40000 + random() % 20000; ids.size() < count && id < 65534; ++id) {
    if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) ids.push_back(id);
  }
  if (ids.size() < count) throw std::runtime_error("too few unused user and group ids");
  return ids;
}

// Parsing stops at the first character that is no decimal digit: "-1 EACCES (Permission denied)"
// gives -1, while a hexadecimal address such as "0x7f00" gives 0.
long Syscall::Returned() const { return std::strtol(result.c_str(), nullptr, 10); }

StartRun RunStart(const std::filesystem::path& program, const StartSetup& setup) { return Run(program, {}, setup, {}); }

StartRun RunStartTraced(const std::filesystem::path& program, const std::vector<std::string>& straceOptions,
                        const StartSetup& setup, const std::function<void(pid_t)>& atStop) {
  std::vector<std::string> options = straceOptions;
  // An empty list would make Run start the program without strace. Tracing all calls is strace's
  // default, so this option changes nothing else.
  if (options.empty()) options.push_back("-etrace=all");
  return Run(program, options, setup, atStop);
}

std::string Ending(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by SIG") + sigabbrev_np(WTERMSIG(status));
  return "status " + std::to_string(status);
}
