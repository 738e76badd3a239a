#include "trusted_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

bool RootsOrOurs(uid_t owner) { return owner == 0 || owner == geteuid(); }

// Whether no one else may change the entry the way takes in this folder;
// an entry that is not there yet could be made by anyone who may write in it.
bool StepHeld(const struct stat& folder, const struct stat* entry) {
  if (ClosedToOthers(folder)) return true;
  return RootsOrOurs(folder.st_uid) && (folder.st_mode & S_ISVTX) != 0 && entry != nullptr &&
         RootsOrOurs(entry->st_uid);
}

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The text of the link that this descriptor (O_PATH, unfollowed) holds.
bool ReadLink(int link, std::string& text) {
  text.assign(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(link, "", text.data(), text.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// The steps of a link's text. One that ends in a slash names a folder, as
// its last step "." then says.
std::deque<std::string> Steps(const std::string& text) {
  std::deque<std::string> steps;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    if (end > at) steps.emplace_back(text, at, end - at);
    at = end + 1;
  }
  if (!text.empty() && text.back() == '/') steps.emplace_back(".");
  return steps;
}

fs::path Joined(fs::path path, const std::deque<std::string>& steps) {
  for (const std::string& step : steps) path /= step;
  return path;
}

}  // namespace

bool ClosedToOthers(const struct stat& folder) {
  return RootsOrOurs(folder.st_uid) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The plain case (no link) costs one call; a link is then opened itself.
TrustedLinkTarget::TrustedLinkTarget(int folder, const fs::path& folderPath, const std::string& name)
    : folder_(folder), name_(name), path_(folderPath / name) {
  struct stat entry {};
  if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISLNK(entry.st_mode)) {
    entry_ = entry;
    return;
  }
  Follow(folder, folderPath, name);
}

TrustedLinkTarget::~TrustedLinkTarget() {
  if (opened_ >= 0) close(opened_);
}

// Step by step, each entry opened without following it (O_PATH) and judged
// by that descriptor: a folder entered is the one judged, a link read is the
// one whose owner was judged.
void TrustedLinkTarget::Follow(int folder, const fs::path& folderPath, const std::string& name) {
  Descriptor owned;  // the folder the way is in, once it left the given one
  int current = folder;
  struct stat currentInfo {};
  fs::path currentPath = folderPath;
  std::optional<struct stat> atName;  // what the given name is, should the way not be trusted
  std::deque<std::string> steps{name};
  int links = 0;

  const auto fail = [&](int error, const std::string& step) {
    error_ = error;
    path_ = Joined(currentPath / step, steps);
  };
  const auto planted = [&] {
    followed_ = false;
    entry_ = atName;
    path_ = folderPath / name;
  };
  const auto enter = [&](Descriptor next, const struct stat& info, fs::path path) {
    owned = std::move(next);
    current = owned.get();
    currentInfo = info;
    currentPath = std::move(path);
  };
  const auto arrive = [&](const std::string& step, const std::optional<struct stat>& entry) {
    if (current != folder) {
      opened_ = openat(current, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (opened_ < 0) return fail(errno, step);
      folder_ = opened_;
    }
    name_ = step;
    entry_ = entry;
    path_ = currentPath / step;
  };

  if (fstat(folder, &currentInfo) != 0) return fail(errno, name);
  while (!steps.empty()) {
    const std::string step = std::move(steps.front());
    steps.pop_front();
    const bool last = steps.empty();
    if (step == "." || step == "..") {
      if (last) return fail(EISDIR, step);
      if (step == ".") continue;
      Descriptor parent(openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat info {};
      if (parent.get() < 0 || fstat(parent.get(), &info) != 0) return fail(errno, step);
      if (!RootsOrOurs(info.st_uid) || !StepHeld(info, &currentInfo)) return planted();
      enter(std::move(parent), info, currentPath.has_relative_path() ? currentPath.parent_path() : currentPath);
      continue;
    }
    Descriptor entry(openat(current, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (entry.get() < 0 && errno == ENOENT && last && links > 0) {
      // A missing target is made, where no one else could make it first.
      return StepHeld(currentInfo, nullptr) ? arrive(step, std::nullopt) : planted();
    }
    if (entry.get() < 0 || fstat(entry.get(), &info) != 0) return fail(errno, step);
    if (links == 0) atName = info;
    if (!S_ISLNK(info.st_mode) && last) {
      // The given name itself, should it no longer be a link.
      if (links == 0) return arrive(step, info);
      return StepHeld(currentInfo, &info) ? arrive(step, info) : planted();
    }
    if (!StepHeld(currentInfo, &info) || !RootsOrOurs(info.st_uid)) return planted();
    if (S_ISDIR(info.st_mode)) {
      enter(std::move(entry), info, currentPath / step);
      continue;
    }
    if (!S_ISLNK(info.st_mode)) return fail(ENOTDIR, step);
    if (links++ == kMostLinks) return fail(ELOOP, step);
    std::string text;
    if (!ReadLink(entry.get(), text)) return fail(errno, step);
    // No text: the link went away meanwhile.
    if (text.empty()) return fail(ENOENT, step);
    followed_ = true;
    std::deque<std::string> more = Steps(text);
    steps.insert(steps.begin(), more.begin(), more.end());
    if (text.front() == '/') {
      Descriptor root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat rootInfo {};
      if (root.get() < 0 || fstat(root.get(), &rootInfo) != 0) return fail(errno, "/");
      if (!RootsOrOurs(rootInfo.st_uid)) return planted();
      enter(std::move(root), rootInfo, "/");
    }
  }
}
