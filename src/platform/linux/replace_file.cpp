// The ID file is replaced through a new file in the same folder, flushed to
// disk and renamed over the old one, so that a full disk or an I/O error
// leaves the previous file intact instead of an emptied one.
//
// The program runs as root in folders other users may reach, so:
// - the folder is opened once and every later step is taken relative to that
//   descriptor: a folder swapped for a link meanwhile is never followed;
// - the new file is created with no access for group and other, and takes
//   the old file's owner and access mode only once it holds all its data and
//   is flushed, so no one else ever holds a descriptor to it that the final
//   file would not have given them;
// - where the file system allows it the new file has no name until it is
//   complete (O_TMPFILE), so a kill while it is written leaves nothing; it is
//   then linked to a fresh name and renamed over the old file. Elsewhere it
//   is a named file created exclusively. The termination signals a user or a
//   service manager sends are held off for as long as a named new file
//   exists, so they end the run only once it is renamed or removed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "id_file.h"

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr int kNameAttempts = 16;

[[noreturn]] void Fail(const std::filesystem::path& path, int error) {
  throw IdFileError("cannot write " + path.string() + ": " + std::strerror(error));
}

// The file exists under its name by then: what failed is making it last.
[[noreturn]] void FailDurability(const std::filesystem::path& path, int error) {
  throw IdFileError("cannot write " + path.string() + ": " + std::strerror(error) +
                    "; the new file is in place but may not be durable");
}

// A write beyond the file size limit then fails with EFBIG and is reported
// like any other failure, instead of killing the run.
void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

class FolderDescriptor {
 public:
  explicit FolderDescriptor(const std::filesystem::path& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT while it lives; one that came
// meanwhile is delivered when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// What the new file takes from the old one: owner, group and access mode,
// never the set-user-ID, set-group-ID or sticky bit (it is a text file).
// Without an old file it gets what a file created here would get.
struct FinalOwnership {
  bool keepOwner = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

FinalOwnership OwnershipFor(int folder, const std::string& name) {
  struct stat old {};
  if (fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
    return {true, old.st_uid, old.st_gid, old.st_mode & 0777};
  }
  // The umask can only be read by setting it.
  const mode_t umaskValue = umask(0);
  umask(umaskValue);
  return {false, 0, 0, 0666 & ~umaskValue};
}

// Fresh names beside the target: first a fixed one, then random ones should
// that be taken.
class FreshNames {
 public:
  explicit FreshNames(const std::string& target) : base_("." + target + ".tmp") {}
  std::string Next() {
    if (given_++ == 0) return base_;
    if (!random_) random_.emplace();
    return base_ + "." + std::to_string((*random_)());
  }

 private:
  std::string base_;
  int given_ = 0;
  std::optional<std::random_device> random_;
};

// O_TMPFILE is refused with EOPNOTSUPP by a file system without it, and
// with EISDIR or EINVAL by a kernel or file system that does not know it.
bool UnnamedFileRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Created exclusively and without following links, so nothing planted at
// the name is ever written through.
int CreateNamed(int folder, FreshNames& names, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = names.Next();
    const int fd = openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd >= 0) name = candidate;
    if (fd >= 0 || errno != EEXIST) return fd;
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

// The new file, from its creation to its rename over the old one. Should it
// end before that rename, its name is removed, and only then does a held
// signal arrive. Each step answers 0 or the errno of its failure.
class NewFile {
 public:
  NewFile(int folder, const std::string& target) : folder_(folder), names_(target) {}
  ~NewFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  int Create() {
    fd_ = openat(folder_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kOwnerOnly);
    if (fd_ < 0 && UnnamedFileRefused(errno)) {
      held_.emplace();
      fd_ = CreateNamed(folder_, names_, name_);
    }
    return fd_ >= 0 ? 0 : errno;
  }

  // Gives an unnamed file a fresh name; an existing name is never replaced.
  int Name() {
    if (!name_.empty()) return 0;
    held_.emplace();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string candidate = names_.Next();
      const int error = LinkDescriptor(fd_, folder_, candidate);
      if (error == 0) name_ = candidate;
      if (error != EEXIST) return error;
    }
    return EEXIST;
  }

  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

  int RenameOver(const std::string& target) {
    if (renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

 private:
  int folder_;
  FreshNames names_;
  int fd_ = -1;
  std::string name_;                 // once the file has one
  std::optional<HeldSignals> held_;  // last, so it ends after the name is removed
};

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

// The owner is kept where the program may change it: EPERM as an ordinary
// user (the file is then the user's own), EINVAL where the old owner has no
// identity in this user namespace.
int TakeOwnership(int fd, const FinalOwnership& ownership) {
  if (ownership.keepOwner && fchown(fd, ownership.owner, ownership.group) != 0 && errno != EPERM && errno != EINVAL) {
    return errno;
  }
  return fchmod(fd, ownership.mode) == 0 ? 0 : errno;
}

int Fill(int fd, std::string_view bytes, const FinalOwnership& ownership) {
  int error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0) error = TakeOwnership(fd, ownership);
  return error;
}

}  // namespace

void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  IgnoreFileSizeSignal();
  const FolderDescriptor folder(path.parent_path());
  if (folder.fd() < 0) Fail(path, errno);
  const std::string target = path.filename();
  const FinalOwnership ownership = OwnershipFor(folder.fd(), target);
  {
    NewFile file(folder.fd(), target);
    int error = file.Create();
    if (error == 0) error = Fill(file.fd(), bytes, ownership);
    if (error == 0) error = file.Name();
    if (error == 0) error = file.Close();
    if (error == 0) error = file.RenameOver(target);
    if (error != 0) Fail(path, error);
  }
  // A file system that cannot flush a folder answers EINVAL: nothing failed.
  if (fsync(folder.fd()) != 0 && errno != EINVAL) FailDurability(path, errno);
}
