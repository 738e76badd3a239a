#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Answered by each platform.

// The ID file's path: the folder that holds the program's executable, joined
// with the platform's separator to "HddID.txt".
std::filesystem::path IdFilePath();

// Replaces the file with exactly these bytes, so that a failure at any point
// leaves the previous file as it was. Throws IdFileError.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes);
