#pragma once
// The new file that takes the ID file's place: created with no access for
// group and other, unnamed (O_TMPFILE) where the file system allows it and
// named only once complete, or else created exclusively under a fresh name
// (temporary_files.h), never through a link. Every signal that can be held
// off is held from the moment it has a name of its own until the name is
// gone, so a signal ends the run only once it is in place or removed.

#include <sys/types.h>

#include <optional>
#include <string>

#include "held_signals.h"
#include "temporary_files.h"

// Where the new file takes its place: renamed over the old file from a
// fresh name of its own, or, in a folder that keeps its names (and has no
// old file), given the ID file's name itself.
enum class Placement { Renamed, AtTheName };

// A name of the new file's that could not be removed, and why.
struct LeftBehind {
  std::string name;
  int error = 0;
};

// The new file in the open folder, from its creation until it is in place.
// Should it end before that, its name is removed, and only then does a held
// signal arrive. Each step answers 0 or the errno of its failure.
class NewFile {
 public:
  NewFile(int folder, const std::string& target, Placement placement)
      : folder_(folder), target_(target), placement_(placement), names_(target) {}
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int fd() const { return fd_; }

  // Opens the file for writing, locked (temporary_files.h) before it ever
  // has a name.
  int Create();
  // Gives an unnamed file a fresh name, or the ID file's; an existing name
  // is never replaced.
  int Name();
  // Closes the writing descriptor; the lock stays until the name is gone.
  int Close();
  // Puts the named file in the ID file's place.
  int Place();
  // Removes the file's name, should it have one: what could not be removed.
  LeftBehind Abandon();

 private:
  int CreateAtTheName();

  int folder_;
  std::string target_;
  Placement placement_;
  FreshNames names_;
  int fd_ = -1;
  int lock_ = -1;                    // the same open file, holding its lock
  std::string name_;                 // once the file has one
  std::optional<HeldSignals> held_;  // last, so it ends after the name is removed
};
