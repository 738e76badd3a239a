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
//   is a named file created exclusively. Every signal that can be held off
//   is held for as long as a named new file exists, so a signal ends the
//   run only once it is renamed or removed;
// - a start removes what killed starts left under the new file's names
//   (temporary_files.h says how it spares a start running beside it).
//
// Whoever manages the file may rely on the rules of opening it for writing
// where it stands: a file the effective user may not write is refused, a
// trusted link is written through (trusted_link.h), and where no new file
// may be made in the folder but the file itself may be written, it is
// rewritten in place, the one case that is not atomic. The running program
// is never the file replaced.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "id_file.h"
#include "program_folder.h"
#include "temporary_files.h"
#include "trusted_link.h"

using report::IdFileError;

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr int kNameAttempts = 16;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw IdFileError("cannot write " + path.string() + ": " + reason);
}

[[noreturn]] void Fail(const std::filesystem::path& path, int error) { Fail(path, std::strerror(error)); }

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

// The ID file's folder is the program's, opened once at the start; any
// other file's folder is opened here, once.
class FolderDescriptor {
 public:
  explicit FolderDescriptor(const std::filesystem::path& folder) {
    if (folder == ProgramFolder::Get().Path()) {
      fd_ = ProgramFolder::Get().Descriptor();
    } else {
      fd_ = owned_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
  }
  ~FolderDescriptor() {
    if (owned_ >= 0) close(owned_);
  }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int owned_ = -1;
};

// Blocks every signal that can be blocked while it lives (SIGKILL and
// SIGSTOP cannot); one that came meanwhile is delivered when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigfillset(&held);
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

FinalOwnership OwnershipFor(const std::optional<struct stat>& old) {
  if (old) return {true, old->st_uid, old->st_gid, old->st_mode & 0777};
  // The umask can only be read by setting it.
  const mode_t umaskValue = umask(0);
  umask(umaskValue);
  return {false, 0, 0, 0666 & ~umaskValue};
}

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

// The new file, from its creation to its rename over the old one. Should it
// end before that rename, its name is removed, and only then does a held
// signal arrive. Each step answers 0 or the errno of its failure.
class NewFile {
 public:
  NewFile(int folder, const std::string& target) : folder_(folder), names_(target) {}
  ~NewFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
    if (lock_ >= 0) close(lock_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  // The unnamed file is locked before it gets a name, so no other start
  // ever sees it unlocked. The lock is held through a descriptor of its own
  // until the name is gone, after the writing one is closed.
  int Create() {
    fd_ = openat(folder_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kOwnerOnly);
    if (fd_ < 0 && UnnamedFileRefused(errno)) {
      held_.emplace();
      fd_ = CreateNamed(folder_, names_, name_);
    } else if (fd_ >= 0 && !LockNewFile(fd_)) {
      return errno;
    }
    if (fd_ < 0) return errno;
    lock_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return lock_ >= 0 ? 0 : errno;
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
  int lock_ = -1;                    // the same open file, holding its lock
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

// A file system that keeps no Unix owner or mode (a FUSE FAT mount) says so
// with one of these: the file goes in place with what it can keep.
bool NotKeptHere(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// The owner is kept where the program may change it: EPERM as an ordinary
// user (the file is then the user's own), EINVAL where the old owner has no
// identity in this user namespace.
int TakeOwnership(int fd, const FinalOwnership& ownership) {
  if (ownership.keepOwner && fchown(fd, ownership.owner, ownership.group) != 0 && errno != EPERM && errno != EINVAL &&
      !NotKeptHere(errno)) {
    return errno;
  }
  return fchmod(fd, ownership.mode) == 0 || NotKeptHere(errno) ? 0 : errno;
}

int Fill(int fd, std::string_view bytes, const FinalOwnership& ownership) {
  int error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0) error = TakeOwnership(fd, ownership);
  return error;
}

// The file itself, opened without following a link and truncated only
// once it is known to be the old regular file: what a start did where it
// may not make a new file. The signals are held meanwhile, so only SIGKILL
// or a failure can leave it part written.
int RewriteInPlace(int folder, const std::string& name, const struct stat& old, std::string_view bytes) {
  const HeldSignals held;
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat opened {};
  int error = 0;
  if (fstat(fd, &opened) != 0) error = errno;
  if (error == 0 && !SameFile(opened, old)) error = EAGAIN;
  if (error == 0 && ftruncate(fd, 0) != 0) error = errno;
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// The old file, if a regular one is there.
std::optional<struct stat> OldFile(const TrustedLinkTarget& target) {
  if (target.Entry() && S_ISREG(target.Entry()->st_mode)) return target.Entry();
  return std::nullopt;
}

void ReplaceIn(const TrustedLinkTarget& found, const std::filesystem::path& path, std::string_view bytes) {
  const int folder = found.Folder();
  const std::string& target = found.Name();
  const std::optional<struct stat> old = OldFile(found);
  if (old && ProgramFolder::Get().IsTheProgram(old->st_dev, old->st_ino)) Fail(path, "it is the running program");
  // As an open for writing would have: root may, others by the file's mode.
  if (old && faccessat(folder, target.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) Fail(path, errno);
  RemoveLeftovers(folder, target);
  const FinalOwnership ownership = OwnershipFor(old);
  NewFile file(folder, target);
  int error = file.Create();
  if (error == EACCES && old) {
    error = RewriteInPlace(folder, target, *old, bytes);
    if (error != 0) Fail(path, error);
    return;
  }
  if (error == 0) error = Fill(file.fd(), bytes, ownership);
  if (error == 0) error = file.Name();
  if (error == 0) error = file.Close();
  if (error == 0) error = file.RenameOver(target);
  if (error != 0) Fail(path, error);
}

}  // namespace

void report::ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  IgnoreFileSizeSignal();
  const FolderDescriptor folder(path.parent_path());
  if (folder.fd() < 0) Fail(path, errno);
  const TrustedLinkTarget target(folder.fd(), path.filename());
  if (target.Error() != 0) Fail(path, target.Error());
  ReplaceIn(target, path, bytes);
  // A file system that cannot flush a folder answers EINVAL: nothing failed.
  if (fsync(target.Folder()) != 0 && errno != EINVAL) FailDurability(path, errno);
}
