// The ID file is replaced through a new file in the same folder, flushed to
// disk and renamed over the old one, so that a full disk or an I/O error
// leaves the previous file intact instead of an emptied one.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "id_file.h"

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, int error) {
  throw IdFileError("cannot write " + path.string() + ": " + std::strerror(error));
}

// A new name beside the target: first a fixed one, then random ones should
// that be taken. It is created exclusively and without following links, so
// nothing planted at that name is ever written through.
int CreateTemporary(const std::filesystem::path& target, std::string& name) {
  const std::string base = target.parent_path().string() + "/." + target.filename().string() + ".tmp";
  std::random_device random;
  name = base;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    name = base + "." + std::to_string(random());
  }
  errno = EEXIST;
  return -1;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A replaced file keeps the access mode of the one it replaces.
void KeepMode(int fd, const std::filesystem::path& target) {
  struct stat old {};
  if (lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
}

int FillAndClose(int fd, const std::filesystem::path& target, std::string_view bytes) {
  KeepMode(fd, target);
  int error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  std::string temporary;
  const int fd = CreateTemporary(path, temporary);
  if (fd < 0) Fail(path, errno);

  int error = FillAndClose(fd, path, bytes);
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    Fail(path, error);
  }
  SyncFolder(path.parent_path());
}
