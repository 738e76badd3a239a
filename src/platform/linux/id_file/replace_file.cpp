// The ID file is replaced through a new file in the same folder, flushed to
// disk and renamed over the old one, so that a full disk or an I/O error
// leaves the previous file intact instead of an emptied one.
//
// The program runs as root in folders other users may reach, so:
// - the folder is opened once and every later step is taken relative to that
//   descriptor: a folder swapped for a link meanwhile is never followed;
// - the new file is created with no access for group and other, and takes
//   the old file's owner, access mode and extended attributes (its ACL among
//   them) only once it holds all its data and is flushed, so no one else
//   ever holds a descriptor to it that the final file would not have given
//   them;
// - where the file system allows it the new file has no name until it is
//   complete (O_TMPFILE), so a kill while it is written leaves nothing; it is
//   then linked to a fresh name and renamed over the old file. Elsewhere it
//   is a named file created exclusively. Every signal that can be held off
//   is held for as long as a named new file exists, so a signal ends the
//   run only once it is renamed or removed;
// - a start removes what killed starts left under the new file's names
//   (temporary_files.h says how it spares a start running beside it), and
//   a failure that leaves one names it.
//
// Whoever manages the file may rely on the rules of opening it for writing
// where it stands: a file the effective user may not write is refused, a
// trusted link is written through (trusted_link.h), and only a regular file
// is ever written or replaced. The file itself is rewritten in place, the
// one way that is not atomic, where a new file would lose what the old one
// is: where no new file may be made (its creation refused with EACCES, or
// its rename with EPERM in a sticky folder), where the folder keeps its
// names (append-only or immutable: it is judged before any name is made),
// where the new file cannot have the old one's owner and group, where an
// extended attribute cannot be carried over, and where the file has other
// hard links in a folder no one else may write. Never on the kernel's own
// file systems, whose files are settings. The running program is never the
// file replaced.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "extended_attributes.h"
#include "held_signals.h"
#include "id_file.h"
#include "inode_flags.h"
#include "kernel_file_systems.h"
#include "new_file.h"
#include "open_program_folder.h"
#include "platform_calls.h"
#include "trusted_link.h"

using report::IdFileError;
using report::ProgramFolder;

namespace {

// Opens of the file to rewrite in place, each of which may find its name
// replaced meanwhile by another start's new file.
constexpr int kInPlaceAttempts = 8;

// The file as messages name it: the ID file, or where its link led.
[[noreturn]] void Fail(const std::string& file, const std::string& reason) {
  throw IdFileError("cannot write " + file + ": " + reason);
}

[[noreturn]] void Fail(const std::string& file, int error) { Fail(file, std::strerror(error)); }

// The file exists under its name by then: what failed is making it last.
[[noreturn]] void FailDurability(const std::string& file, int error) {
  Fail(file, std::string(std::strerror(error)) + "; the new file is in place but may not be durable");
}

// A write beyond the file size limit then fails with EFBIG and is reported
// like any other failure, instead of killing the run.
void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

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

// The old owner and group, given as root, or as their owner where the user
// is a member of the group. EPERM otherwise, or EINVAL where the old owner
// has no identity in this user namespace: the new file cannot have them.
int GiveOwner(int fd, const FinalOwnership& ownership) {
  if (!ownership.keepOwner || fchown(fd, ownership.owner, ownership.group) == 0 || NotKeptHere(errno)) return 0;
  return errno;
}

bool OwnerNotGiven(int error) { return error == EPERM || error == EINVAL; }

// A carried ACL gives the file its mode itself: a mode set after it would
// only say the same.
int GiveMode(int fd, const FinalOwnership& ownership, const ExtendedAttributes* attributes) {
  if (attributes != nullptr && attributes->HasAccessAcl()) return 0;
  return fchmod(fd, ownership.mode) == 0 || NotKeptHere(errno) ? 0 : errno;
}

// How a replacement by a new file ended: 0, or the errno of the step that
// failed (and the attribute, where one could not be given), with the new
// file's name should the failure have left it.
enum class Step { Creating, Filling, GivingOwner, GivingAttributes, Renaming };
struct Replacement {
  Replacement(int failed = 0, Step at = Step::Creating, std::string name = {})
      : error(failed), step(at), attribute(std::move(name)) {}
  int error;
  Step step;
  std::string attribute;
  LeftBehind left;
};

// The new file's steps, with the old file's attributes where there is one
// (without, it keeps what its folder gave it). The owner goes first: a
// file whose owner and group cannot be given is rewritten in place, and
// takes nothing else of the old file's.
Replacement FillAndPlace(NewFile& file, const FinalOwnership& ownership, const ExtendedAttributes* attributes,
                         std::string_view bytes) {
  if (const int error = file.Create()) return {error, Step::Creating};
  int error = WriteAll(file.fd(), bytes);
  if (error == 0 && fsync(file.fd()) != 0) error = errno;
  if (error != 0) return {error, Step::Filling};
  if (const int given = GiveOwner(file.fd(), ownership)) return {given, Step::GivingOwner};
  if (attributes != nullptr) {
    if (const AttributeFailure failed = GiveExtendedAttributes(file.fd(), *attributes); failed.error != 0) {
      return {failed.error, Step::GivingAttributes, failed.attribute};
    }
  }
  error = GiveMode(file.fd(), ownership, attributes);
  if (error == 0) error = file.Name();
  if (error == 0) error = file.Close();
  if (error != 0) return {error, Step::Filling};
  if (const int placed = file.Place()) return {placed, Step::Renaming};
  return {};
}

Replacement ReplaceByNewFile(int folder, const std::string& target, Placement placement,
                             const FinalOwnership& ownership, const ExtendedAttributes* attributes,
                             std::string_view bytes) {
  NewFile file(folder, target, placement);
  Replacement replaced = FillAndPlace(file, ownership, attributes, bytes);
  if (replaced.error != 0) replaced.left = file.Abandon();
  return replaced;
}

// A new file that a failure left, for the message: where it stays.
std::string LeftNote(const std::filesystem::path& folder, const LeftBehind& left) {
  if (left.name.empty()) return {};
  return "; its new file could not be removed (" + std::string(std::strerror(left.error)) + ") and stays as " +
         (folder / left.name).string();
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string NotAFile(mode_t mode) { return "it is " + KindOf(mode) + ", not a file"; }

// A folder that cannot be looked at counts as open to others.
bool FolderClosedToOthers(int folder) {
  struct stat info {};
  return fstat(folder, &info) == 0 && ClosedToOthers(info);
}

bool FolderSticky(int folder) {
  struct stat info {};
  return fstat(folder, &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// How an in-place rewrite ended: 0, an errno, or a reason it was refused.
struct InPlaceOutcome {
  int error = 0;
  std::string refusal;
};

// Why this file (opened as a path, not for writing) is not rewritten in
// place, or nothing: only a regular file on a disk's or a network's file
// system, and one with other hard links only where no one else could have
// made one at this name.
std::string InPlaceRefusal(const ProgramFolder::Opened& programFolder, int folder, const struct stat& file,
                           const struct statfs& fileSystem) {
  if (!S_ISREG(file.st_mode)) return NotAFile(file.st_mode);
  if (programFolder.IsTheProgram(file.st_dev, file.st_ino)) return "it is the running program";
  if (const char* kernel = KernelFileSystemName(fileSystem)) {
    return std::string("it is in the kernel's ") + kernel + " file system, not on a disk or a network";
  }
  if (file.st_nlink > 1 && !FolderClosedToOthers(folder)) {
    return "it has other hard links and others may write its folder, so it is not rewritten in place";
  }
  return {};
}

// The file itself, opened without following a link and truncated only
// once it is known to be the file judged a moment before. Should another
// start's rename have put a new file at the name in between, the name is
// judged and opened again. The signals are held meanwhile, so only SIGKILL
// or a failure can leave it part written.
InPlaceOutcome RewriteInPlace(const ProgramFolder::Opened& programFolder, int folder, const std::string& name,
                              std::string_view bytes) {
  const HeldSignals held;
  for (int attempt = 0; attempt < kInPlaceAttempts; ++attempt) {
    const int path = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) return {errno, {}};
    struct stat judged {};
    struct statfs fileSystem {};
    const bool known = fstat(path, &judged) == 0 && fstatfs(path, &fileSystem) == 0;
    const int error = errno;
    close(path);
    if (!known) return {error, {}};
    if (std::string refusal = InPlaceRefusal(programFolder, folder, judged, fileSystem); !refusal.empty()) {
      return {0, refusal};
    }
    const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {errno, {}};
    struct stat opened {};
    int failed = fstat(fd, &opened) == 0 ? 0 : errno;
    if (failed == 0 && !SameFile(opened, judged)) {
      close(fd);
      continue;
    }
    if (failed == 0 && ftruncate(fd, 0) != 0) failed = errno;
    if (failed == 0) failed = WriteAll(fd, bytes);
    if (failed == 0 && fsync(fd) != 0) failed = errno;
    if (close(fd) != 0 && failed == 0) failed = errno;
    return {failed, {}};
  }
  return {0, "another program replaced it each of the " + std::to_string(kInPlaceAttempts) +
                 " times it was opened to be rewritten in place"};
}

// Why is what keeps a new file from standing in for this one, and left what
// a new file tried first left behind (LeftNote), for the message.
void RewriteInPlaceOrFail(const ProgramFolder::Opened& programFolder, int folder, const std::string& name,
                          std::string_view bytes, const std::string& file, const std::string& why = {},
                          const std::string& left = {}) {
  const InPlaceOutcome outcome = RewriteInPlace(programFolder, folder, name, bytes);
  if (outcome.error == 0 && outcome.refusal.empty()) {
    if (!left.empty()) Fail(file, "it was rewritten in place" + left);
    return;
  }
  const std::string reason = outcome.refusal.empty() ? std::strerror(outcome.error) : outcome.refusal;
  Fail(file, (why.empty() ? reason : why + ", nor may it be rewritten in place: " + reason) + left);
}

std::string NotCarried(const AttributeFailure& failed) {
  return "its extended attribute " + failed.attribute + " cannot be given to a new file (" +
         std::strerror(failed.error) + ")";
}

void ReplaceIn(const ProgramFolder::Opened& programFolder, const TrustedLinkTarget& found, const std::string& file,
               std::string_view bytes) {
  const int folder = found.Folder();
  const std::string& target = found.Name();
  const std::filesystem::path where = found.Path().parent_path();
  const std::optional<struct stat>& entry = found.Entry();
  // A link here is one taken as planted, which the new file replaces.
  if (entry && !S_ISREG(entry->st_mode) && !S_ISLNK(entry->st_mode)) Fail(file, NotAFile(entry->st_mode));
  const std::optional<struct stat> old = entry && S_ISREG(entry->st_mode) ? entry : std::nullopt;
  if (old && programFolder.IsTheProgram(old->st_dev, old->st_ino)) Fail(file, "it is the running program");
  // As an open for writing would have: root may, others by the file's mode.
  if (old && faccessat(folder, target.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) Fail(file, errno);
  // Such a folder would keep a new file's name too: the file is rewritten
  // where it is, or made under its own name.
  const bool namesKept = KeepsItsNames(folder);
  if (namesKept && old) {
    return RewriteInPlaceOrFail(programFolder, folder, target, bytes, file,
                                "its folder lets no name be removed or replaced (it is append-only or immutable)");
  }
  if (!old) {
    if (!namesKept) RemoveLeftovers(folder, target, geteuid());
    const Replacement replaced = ReplaceByNewFile(folder, target, namesKept ? Placement::AtTheName : Placement::Renamed,
                                                  OwnershipFor(old), nullptr, bytes);
    if (replaced.error != 0) Fail(file, std::strerror(replaced.error) + LeftNote(where, replaced.left));
    return;
  }
  RemoveLeftovers(folder, target, old->st_uid);
  // Its other names keep showing the file, as an open for writing would
  // have kept them: where no one else could have put it here.
  if (old->st_nlink > 1 && FolderClosedToOthers(folder)) {
    return RewriteInPlaceOrFail(programFolder, folder, target, bytes, file);
  }
  ExtendedAttributes attributes;
  if (const AttributeFailure failed = ReadExtendedAttributes(folder, target, attributes); failed.error != 0) {
    return RewriteInPlaceOrFail(programFolder, folder, target, bytes, file,
                                failed.attribute.empty() ? "its extended attributes cannot be read (" +
                                                               std::string(std::strerror(failed.error)) + ")"
                                                         : NotCarried(failed));
  }
  const Replacement replaced =
      ReplaceByNewFile(folder, target, Placement::Renamed, OwnershipFor(old), &attributes, bytes);
  if (replaced.error == 0) return;
  const std::string left = LeftNote(where, replaced.left);
  if (replaced.step == Step::GivingAttributes) {
    return RewriteInPlaceOrFail(programFolder, folder, target, bytes, file,
                                NotCarried({replaced.error, replaced.attribute}), left);
  }
  // Another user's file, or the user's with a group the user is not in:
  // the old mode must not apply to an owner or group it was not for.
  if (replaced.step == Step::GivingOwner && OwnerNotGiven(replaced.error)) {
    return RewriteInPlaceOrFail(
        programFolder, folder, target, bytes, file,
        "its owner and group cannot be given to a new file (" + std::string(std::strerror(replaced.error)) + ")", left);
  }
  // No new file may be made here: its creation refused (the folder's
  // permissions or a security module), or, in a sticky folder, its rename
  // over another user's file.
  const bool noNewFile = (replaced.step == Step::Creating && replaced.error == EACCES) ||
                         (replaced.step == Step::Renaming && replaced.error == EPERM && FolderSticky(folder));
  if (!noNewFile) Fail(file, std::strerror(replaced.error) + left);
  RewriteInPlaceOrFail(programFolder, folder, target, bytes, file, {}, left);
}

}  // namespace

void report::ReplaceFileContents(const ProgramFolder& folder, std::string_view name, std::string_view bytes) {
  IgnoreFileSizeSignal();
  const ProgramFolder::Opened& programFolder = folder.Get();
  const std::string path = programFolder.PathOf(name);
  const TrustedLinkTarget target(programFolder.descriptor, programFolder.path, std::string(name));
  // A failure beyond a followed link is the target's, reached by the link.
  const std::string file = target.Followed() ? target.Path().string() + ", the target of " + path : path;
  if (target.Error() != 0) Fail(file, target.Error());
  ReplaceIn(programFolder, target, file, bytes);
  // A file system that cannot flush a folder answers EINVAL: nothing failed.
  if (fsync(target.Folder()) != 0 && errno != EINVAL) FailDurability(file, errno);
}
