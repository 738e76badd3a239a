#include "open_program_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "id_file.h"
#include "platform_calls.h"

using report::IdFileError;
using report::kIdFileName;
using report::ProgramFolder;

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

// A backslash is an ordinary file-name character here, so a name is joined
// to the folder with the platform's own separator, once: a program run from
// memory (a memfd) reads as in "/".
std::string Joined(const std::filesystem::path& folder, std::string_view name) {
  std::string path = folder.string();
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(name);
}

[[noreturn]] void CannotWriteIn(const std::filesystem::path& folder, const std::string& reason) {
  throw IdFileError("cannot write " + Joined(folder, kIdFileName) + ": " + reason);
}

}  // namespace

ProgramFolder::Opened::~Opened() { close(descriptor); }

std::string ProgramFolder::Opened::PathOf(std::string_view name) const { return Joined(path, name); }

ProgramFolder report::OpenFolder(const std::filesystem::path& path) {
  struct stat running {};
  if (stat("/proc/self/exe", &running) != 0) CannotWriteIn(path, std::strerror(errno));
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) CannotWriteIn(path, std::strerror(errno));
  return ProgramFolder(std::make_shared<const ProgramFolder::Opened>(path, fd, running.st_dev, running.st_ino));
}

// The path names the folder only until it is open: whoever owns a folder on
// that path may move it away and put a link in its place. So the open folder
// must hold, under the program's name, the very file the kernel runs (its
// device and inode through /proc/self/exe, which never follows a name).
// A program whose file was removed reads as "name (deleted)", which the
// folder does not hold either. The folder stays open for the whole run: the
// descriptor is the folder.
ProgramFolder report::OpenProgramFolder() {
  const std::filesystem::path program = RunningProgram();
  ProgramFolder folder = OpenFolder(program.parent_path());
  const ProgramFolder::Opened& opened = folder.Get();
  struct stat entry {};
  if (fstatat(opened.descriptor, program.filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !opened.IsTheProgram(entry.st_dev, entry.st_ino)) {
    CannotWriteIn(opened.path,
                  opened.path.string() + " does not hold the running program (it was moved, replaced or removed)");
  }
  return folder;
}
