#include "new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr int kNameAttempts = 16;

// O_TMPFILE is refused with EOPNOTSUPP by a file system without it, and
// with EISDIR or EINVAL by a kernel or file system that does not know it.
bool UnnamedFileRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name still names the file of this descriptor.
bool StillNamed(int folder, const std::string& name, int fd) {
  struct stat named {
  }, opened{};
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
         SameFile(named, opened);
}

// Created exclusively and without following links, so nothing planted at
// the name is ever written through, then locked. Between the two another
// start may take the unlocked file for a leftover and remove it: a file
// that is no longer under its name once locked is given up for another.
int CreateNamed(int folder, FreshNames& names, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = names.Next();
    const int fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0 && errno != EEXIST) return fd;
    if (fd < 0) continue;
    if (LockNewFile(fd) && StillNamed(folder, candidate, fd)) {
      name = candidate;
      return fd;
    }
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Older kernels link a descriptor itself only for CAP_DAC_READ_SEARCH and
// answer ENOENT to others, whose file is then linked through /proc.
int LinkDescriptor(int fd, int folder, const std::string& name) {
  if (linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
  Abandon();
  if (lock_ >= 0) close(lock_);
}

// The unnamed file is locked before it gets a name, so no other start ever
// sees it unlocked. The lock is held through a descriptor of its own until
// the name is gone, after the writing one is closed.
int NewFile::Create() {
  fd_ = openat(folder_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kOwnerOnly);
  if (fd_ < 0 && UnnamedFileRefused(errno)) {
    held_.emplace();
    fd_ = placement_ == Placement::AtTheName ? CreateAtTheName() : CreateNamed(folder_, names_, name_);
  } else if (fd_ >= 0 && !LockNewFile(fd_)) {
    return errno;
  }
  if (fd_ < 0) return errno;
  lock_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return lock_ >= 0 ? 0 : errno;
}

int NewFile::Name() {
  if (!name_.empty()) return 0;
  held_.emplace();
  if (placement_ == Placement::AtTheName) {
    const int error = LinkDescriptor(fd_, folder_, target_);
    if (error == 0) name_ = target_;
    return error;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = names_.Next();
    const int error = LinkDescriptor(fd_, folder_, candidate);
    if (error == 0) name_ = candidate;
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int NewFile::Close() {
  const int result = close(fd_);
  fd_ = -1;
  return result == 0 ? 0 : errno;
}

int NewFile::Place() {
  if (placement_ == Placement::Renamed && renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) {
    return errno;
  }
  name_.clear();
  return 0;
}

LeftBehind NewFile::Abandon() {
  if (name_.empty()) return {};
  LeftBehind left{std::exchange(name_, {}), 0};
  if (unlinkat(folder_, left.name.c_str(), 0) == 0) return {};
  left.error = errno;
  return left;
}

// Exclusively and without following a link, as CreateNamed does; the ID
// file's own name needs no lock, since no start takes it for a leftover.
int NewFile::CreateAtTheName() {
  const int fd = openat(folder_, target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd >= 0) name_ = target_;
  return fd;
}
