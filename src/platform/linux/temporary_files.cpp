#include "temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

std::string FreshNames::Next() {
  if (given_++ == 0) return base_;
  if (!random_) random_.emplace();
  return base_ + "." + std::to_string((*random_)());
}

bool FreshNames::Gives(const std::string& name) const {
  if (name == base_) return true;
  if (name.size() <= base_.size() + 1 || name.compare(0, base_.size(), base_) != 0 || name[base_.size()] != '.') {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base_.size()) + 1, name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool LockNewFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool OursAndRegular(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_uid == geteuid(); }

// The name is removed only while it still names the file whose lock is
// held: a start whose file was created but not yet locked finds its name
// gone once it has the lock, and takes another (see CreateNamed).
void RemoveIfAbandoned(int folder, const std::string& name) {
  struct stat named {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !OursAndRegular(named)) return;
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

void RemoveLeftovers(int folder, const std::string& target) {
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
  for (const std::string& name : found) RemoveIfAbandoned(folder, name);
}
