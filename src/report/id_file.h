#pragma once
// The ID file: writing the ID text, and the calls each platform answers to
// find the file and replace it.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace report {

// A failure to write the ID file. The message names the file and the
// system's reason; it is UTF-8.
class IdFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the ID text, in the ANSI code page and with no line end added, to
// the ID file in the program's folder. The previous file is replaced whole or
// not at all. Throws IdFileError.
void WriteIdFile(std::u16string_view idText);

// The link-time seam of the ID file, as kernel32.h is the chain's: the report
// declares the three calls below and each platform defines them
// (src/platform/<os>/program_folder.cpp and replace_file.cpp), so a program
// or a test links exactly one implementation and the report carries no hook.

// Finds the folder that holds the program, once per run, and keeps it for
// the ID file; the start calls it before any drive is queried, so the file
// goes to the folder the program started from. On Linux the folder is also
// opened then and checked to hold the running program. Throws IdFileError.
void FindProgramFolder();

// Defined by each platform: the ID file's path, the folder that holds the
// program's executable joined with the platform's separator to "HddID.txt".
std::filesystem::path IdFilePath();

// Defined by each platform: replaces the file with exactly these bytes, so
// that a failure at any point leaves the previous file as it was. Throws
// IdFileError.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace report
