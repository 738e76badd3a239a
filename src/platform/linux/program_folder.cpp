#include "program_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "id_file.h"

// Read once per start, with readlink itself: the link's size as lstat tells
// it is 0 under /proc, so asking for it first would only cost a call.
std::filesystem::path ProgramFolder() {
  std::string executable(4096, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", executable.data(), executable.size());
    if (length < 0) throw IdFileError(std::string("cannot find the program's folder: ") + std::strerror(errno));
    // A path that fills the buffer may have been cut: try again with more room.
    if (static_cast<std::size_t>(length) < executable.size()) {
      executable.resize(static_cast<std::size_t>(length));
      break;
    }
    executable.resize(executable.size() * 2);
  }
  return std::filesystem::path(executable).parent_path();
}

// A backslash is an ordinary file-name character here, so the file is joined
// to the folder with the platform's own separator.
std::filesystem::path IdFilePath() { return ProgramFolder().string() + "/HddID.txt"; }
