#pragma once
// The folder that holds the running program, found once per start: opened by
// the path of /proc/self/exe before any drive is queried and checked to hold
// the running program itself, so that every later step (the ID file, the
// window module) goes through the folder the program really started from.

#include <sys/types.h>

#include <filesystem>

class ProgramFolder {
 public:
  // The start's folder, opened and checked at the first call. Throws
  // IdFileError when the folder cannot be opened or does not hold the
  // running program under its name (it was moved, replaced or removed).
  static const ProgramFolder& Get();

  const std::filesystem::path& Path() const { return path_; }
  // The open folder; every step in it is taken relative to this.
  int Descriptor() const { return fd_; }
  // Whether this file (its device and inode) is the running program.
  bool IsTheProgram(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

 private:
  ProgramFolder();
  std::filesystem::path path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
