#include "program_folder.h"

#include "id_file.h"

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw IdFileError("cannot find the program's folder: " + error.message());
  return executable.parent_path();
}

// A backslash is an ordinary file-name character here, so the file is joined
// to the folder with the platform's own separator.
std::filesystem::path IdFilePath() { return ProgramFolder().string() + "/HddID.txt"; }
