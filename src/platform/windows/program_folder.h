#pragma once
// The folder that holds the running program, found once per start (from
// GetModuleFileNameW, before any drive is queried), as on Linux: the ID file
// goes there, whatever the working folder.

#include <filesystem>

class ProgramFolder {
 public:
  // The start's folder, found at the first call. Throws IdFileError.
  static const ProgramFolder& Get();

  // Without a trailing backslash.
  const std::filesystem::path& Path() const { return path_; }

  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

 private:
  ProgramFolder();
  std::filesystem::path path_;
};
