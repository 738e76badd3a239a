#pragma once
// Where the ID file really is when its name is a symbolic link.
//
// A link to a file elsewhere (a collection point) is written through when it
// belongs to the effective user or to the owner of the folder it is in, the
// rule the kernel's protected_symlinks applies in sticky folders: only
// someone who could replace the file anyway decides where it goes. A link
// anyone else planted is never followed; it is replaced by a plain file.

#include <sys/stat.h>

#include <optional>
#include <string>

class TrustedLinkTarget {
 public:
  // Follows the name in the open folder through trusted links. The folder
  // descriptor must outlive this.
  TrustedLinkTarget(int folder, std::string name);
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

 private:
  int folder_;
  int opened_ = -1;  // the target's folder, when this opened it
  std::string name_;
  std::optional<struct stat> entry_;
  int error_ = 0;
};
