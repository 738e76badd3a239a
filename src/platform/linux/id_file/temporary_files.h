#pragma once
// The new file's names beside the ID file (or where a followed link leads)
// and the leftovers of earlier starts under them. Each name is the target's
// with a dot before it and the program's own ".HddID-tmp" after it, a form
// no other program's temporary files take, so that no file of another
// program (".state.json.tmp") is ever taken for a leftover.
//
// A start that is killed between the new file's link and its rename leaves
// the complete file under one of these names. The next start removes such
// leftovers, but never the file of a start that runs at the same moment: a
// start holds an exclusive lock (flock) on its new file from before the file
// has a name until the name is gone, and a leftover is removed only while
// the remover holds that lock itself, so its writer has ended. The lock is
// only ever tried, never waited for.

#include <sys/types.h>

#include <optional>
#include <random>
#include <string>

// Fresh names beside the target: first a fixed one (".HddID.txt.HddID-tmp"),
// then, should that be taken, the same with a dot and a random number.
class FreshNames {
 public:
  explicit FreshNames(const std::string& target) : base_("." + target + ".HddID-tmp") {}
  std::string Next();
  // Whether a name in the folder is one that Next gives.
  bool Gives(const std::string& name) const;

 private:
  std::string base_;
  int given_ = 0;
  std::optional<std::random_device> random_;
};

// Takes the new file's lock on this descriptor; false if someone holds it.
bool LockNewFile(int fd);

// Removes the leftovers of earlier starts beside the target in the open
// folder: regular files under the new file's names whose lock nobody holds,
// of this effective user or of the given owner (the old file's: a root
// start gives its new file that owner before the rename). Anything else
// under those names (links, other users' files, a running start's file)
// stays; a name that cannot be removed stays too, since the new file takes
// another.
void RemoveLeftovers(int folder, const std::string& target, uid_t owner);
