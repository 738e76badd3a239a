#pragma once
// The folder that holds the running program, as Windows opens it: found
// from GetModuleFileNameW once per start, before any drive is queried, and
// opened there, so that the ID file goes to the folder the program started
// from, whatever the working folder. Before anything else is done to the
// ID file, what killed starts left beside it is put right (leftovers.h).

#include <filesystem>

#include "opened_folder.h"
#include "program_folder.h"

struct report::ProgramFolder::Opened {
  explicit Opened(const std::filesystem::path& path) : folder(path.native()) {}
  OpenedFolder folder;
};
