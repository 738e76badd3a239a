#pragma once
// The ID file: its name in the program's folder, and the ID text written
// there. Where it goes and how it is replaced is the platform's
// (platform_calls.h).

#include <stdexcept>
#include <string>
#include <string_view>

#include "program_folder.h"

namespace report {

// The ID file's name in the program's folder.
inline constexpr std::string_view kIdFileName = "HddID.txt";

// A failure to write the ID file. The message names the file and the
// system's reason; it is UTF-8.
class IdFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes the ID text, in the ANSI code page and with no line end added, to
// the ID file in the program's folder. The previous file is replaced whole or
// not at all. Throws IdFileError.
void WriteIdFile(const ProgramFolder& folder, std::u16string_view idText);

}  // namespace report
