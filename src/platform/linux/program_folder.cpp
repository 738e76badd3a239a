#include "program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "id_file.h"

using report::IdFileError;

namespace {

// Read with readlink itself: the link's size as lstat tells it is 0 under
// /proc, so asking for it first would only cost a call.
std::filesystem::path RunningProgram() {
  std::string executable(4096, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", executable.data(), executable.size());
    if (length < 0) throw IdFileError(std::string("cannot find the program's folder: ") + std::strerror(errno));
    // A path that fills the buffer may have been cut: try again with more room.
    if (static_cast<std::size_t>(length) < executable.size()) {
      executable.resize(static_cast<std::size_t>(length));
      return executable;
    }
    executable.resize(executable.size() * 2);
  }
}

// A backslash is an ordinary file-name character here, so the file is joined
// to the folder with the platform's own separator, once: a program run from
// memory (a memfd) reads as in "/".
std::string IdFileIn(const std::filesystem::path& folder) {
  const std::string path = folder.string();
  return path + (!path.empty() && path.back() == '/' ? "HddID.txt" : "/HddID.txt");
}

}  // namespace

// The path names the folder only until it is open: whoever owns a folder on
// that path may move it away and put a link in its place. So the open folder
// must hold, under the program's name, the very file the kernel runs (its
// device and inode through /proc/self/exe, which never follows a name).
// A program whose file was removed reads as "name (deleted)", which the
// folder does not hold either.
ProgramFolder::ProgramFolder() {
  const std::filesystem::path program = RunningProgram();
  path_ = program.parent_path();
  struct stat running {};
  if (stat("/proc/self/exe", &running) != 0) {
    throw IdFileError("cannot write " + IdFileIn(path_) + ": " + std::strerror(errno));
  }
  device_ = running.st_dev;
  inode_ = running.st_ino;
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw IdFileError("cannot write " + IdFileIn(path_) + ": " + std::strerror(errno));
  struct stat entry {};
  if (fstatat(fd_, program.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !IsTheProgram(entry.st_dev, entry.st_ino)) {
    close(fd_);
    throw IdFileError("cannot write " + IdFileIn(path_) + ": " + path_.string() +
                      " does not hold the running program (it was moved, replaced or removed)");
  }
}

// Kept open for the whole run: the descriptor is the folder.
const ProgramFolder& ProgramFolder::Get() {
  static const ProgramFolder folder;
  return folder;
}

void report::FindProgramFolder() { ProgramFolder::Get(); }

std::filesystem::path report::IdFilePath() { return IdFileIn(ProgramFolder::Get().Path()); }
