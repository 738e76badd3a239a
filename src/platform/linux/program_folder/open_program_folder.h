#pragma once
// The folder that holds the running program, as Linux opens it: by the path
// of /proc/self/exe, before any drive is queried, and checked to hold the
// running program itself, so that every later step (the ID file, the window
// module) goes through the folder the program really started from.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "program_folder.h"

struct report::ProgramFolder::Opened {
  Opened(std::filesystem::path folderPath, int folderDescriptor, dev_t programDevice, ino_t programInode)
      : path(std::move(folderPath)), descriptor(folderDescriptor), device_(programDevice), inode_(programInode) {}
  ~Opened();
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // A name in the folder as messages give it: joined with one separator.
  std::string PathOf(std::string_view name) const;
  // Whether this file (its device and inode) is the running program, which
  // is never the file replaced.
  bool IsTheProgram(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

  const std::filesystem::path path;
  // The open folder; every step in it is taken relative to this.
  const int descriptor;

 private:
  dev_t device_;
  ino_t inode_;
};
