#pragma once
// Where the ID file really is when its name is a symbolic link.
//
// A link to a file elsewhere (a collection point) is followed only where no
// one but root and the effective user could have chosen where it leads: the
// link, every link after it and every folder the way passes through (the
// link's own folder and the target's included) belong to root or the
// effective user, and no one else may change a step of the way: each of
// those folders is writable by no one else, or is sticky and the entry the
// way takes in it belongs to root or the effective user (so /tmp/x counts
// only while x is theirs). Any other link is taken as planted: the link
// itself is replaced by a plain file and its target left alone. Each link's
// owner and text are read through one descriptor of the link, so a link
// swapped meanwhile is seen whole or not at all.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

// Whether a folder belongs to root or the effective user and no one else
// may write in it (a group or other write bit, or an ACL's mask, lets others).
bool ClosedToOthers(const struct stat& folder);

class TrustedLinkTarget {
 public:
  // Follows the name in the open folder, whose path is given for messages,
  // through trusted links. The folder descriptor must outlive this.
  TrustedLinkTarget(int folder, const std::filesystem::path& folderPath, const std::string& name);
  ~TrustedLinkTarget();
  TrustedLinkTarget(const TrustedLinkTarget&) = delete;
  TrustedLinkTarget& operator=(const TrustedLinkTarget&) = delete;

  // 0, or the errno that keeps the link's target from being reached.
  int Error() const { return error_; }
  // The folder and the name of the file to replace: the target's own folder,
  // or the given one when the name is no trusted link.
  int Folder() const { return folder_; }
  const std::string& Name() const { return name_; }
  // What the name is there, unfollowed, if anything is.
  const std::optional<struct stat>& Entry() const { return entry_; }
  // Whether a link was followed; Path is then where it led (or where the way
  // failed), else the name in the given folder.
  bool Followed() const { return followed_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  void Follow(int folder, const std::filesystem::path& folderPath, const std::string& name);

  int folder_;
  int opened_ = -1;  // the target's folder, when this opened it
  std::string name_;
  std::optional<struct stat> entry_;
  bool followed_ = false;
  std::filesystem::path path_;
  int error_ = 0;
};
