#include "temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string_view>
#include <vector>

std::string FreshNames::Next() {
  if (given_++ == 0) return base_;
  if (!random_) random_.emplace();
  return base_ + "." + std::to_string((*random_)());
}

// Only what Next gives: the fixed name, or it with a random number as
// std::to_string writes it (no sign, no leading zero) that fits in the
// random device's unsigned int.
bool FreshNames::Gives(const std::string& name) const {
  if (name == base_) return true;
  if (name.size() <= base_.size() + 1 || name.compare(0, base_.size(), base_) != 0 || name[base_.size()] != '.') {
    return false;
  }
  const std::string_view number = std::string_view(name).substr(base_.size() + 1);
  if (number.size() > std::numeric_limits<unsigned int>::digits10 + 1 || (number.size() > 1 && number[0] == '0')) {
    return false;
  }
  unsigned long long value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= std::numeric_limits<unsigned int>::max();
}

bool LockNewFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A start's own leftovers are its effective user's; a root start that gave
// its new file the old file's owner left one of that owner's.
bool LeftoverOf(const struct stat& info, uid_t owner) {
  return S_ISREG(info.st_mode) && (info.st_uid == geteuid() || info.st_uid == owner);
}

// Opened only to take its lock: for reading, or for writing where a
// write-only leftover refuses reading (its writer gave it the old file's
// mode), never truncated.
int OpenToLock(int folder, const std::string& name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = openat(folder, name.c_str(), O_RDONLY | kFlags);
  if (fd >= 0 || errno != EACCES) return fd;
  return openat(folder, name.c_str(), O_WRONLY | kFlags);
}

// The name is removed only while it still names the file whose lock is
// held: a start whose file was created but not yet locked finds its name
// gone once it has the lock, and takes another (see CreateNamed).
void RemoveIfAbandoned(int folder, const std::string& name, uid_t owner) {
  struct stat named {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !LeftoverOf(named, owner)) return;
  const int fd = OpenToLock(folder, name);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && SameFile(opened, named) && LockNewFile(fd)) {
    struct stat still {};
    if (fstatat(folder, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(still, opened)) {
      unlinkat(folder, name.c_str(), 0);
    }
  }
  close(fd);
}

}  // namespace

void RemoveLeftovers(int folder, const std::string& target, uid_t owner) {
  const FreshNames names(target);
  // getdents64 on a descriptor of its own: the folder's stays where it is,
  // and a start spends no calls on a DIR stream's setup.
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  std::vector<std::string> found;
  alignas(dirent64) char buffer[16384];
  for (ssize_t got; (got = getdents64(listing, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (names.Gives(entry->d_name)) found.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
  close(listing);
  for (const std::string& name : found) RemoveIfAbandoned(folder, name, owner);
}
