#include "trusted_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

bool Trusted(int folder, const struct stat& link) {
  struct stat owner {};
  return link.st_uid == geteuid() || (fstat(folder, &owner) == 0 && link.st_uid == owner.st_uid);
}

std::string ReadLink(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) return target.substr(0, static_cast<std::size_t>(length));
    target.resize(target.size() * 2);
  }
}

}  // namespace

// The target's folder is opened as the link names it, following any link on
// the way: the link's owner chose that path.
TrustedLinkTarget::TrustedLinkTarget(int folder, std::string name) : folder_(folder), name_(std::move(name)) {
  for (int followed = 0;; ++followed) {
    struct stat link {};
    if (fstatat(folder_, name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISLNK(link.st_mode) || !Trusted(folder_, link)) {
      entry_ = link;
      return;
    }
    if (followed == kMostLinks) {
      error_ = ELOOP;
      return;
    }
    const std::filesystem::path target = ReadLink(folder_, name_);
    const std::string targetName = target.filename();
    // No target: the link went away meanwhile. A target that ends in a
    // folder's name names no file.
    if (targetName.empty() || targetName == "." || targetName == "..") {
      error_ = target.empty() ? ENOENT : EISDIR;
      return;
    }
    const std::filesystem::path targetFolder = target.parent_path().empty() ? "." : target.parent_path();
    const int next = openat(folder_, targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      error_ = errno;
      return;
    }
    if (opened_ >= 0) close(opened_);
    opened_ = folder_ = next;
    name_ = targetName;
  }
}

TrustedLinkTarget::~TrustedLinkTarget() {
  if (opened_ >= 0) close(opened_);
}
