/*
 * Converts the ID text to ANSI bytes and has the platform replace the file.
 */
#include "id_file.h"

#include "platform_calls.h"

namespace report {

void WriteIdFile(const ProgramFolder& folder, std::u16string_view idText) {
  ReplaceFileContents(folder, kIdFileName, WideToAnsi(idText));
}

}  // namespace report
