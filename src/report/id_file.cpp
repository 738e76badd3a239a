#include "id_file.h"

#include "ansi_code_page.h"

namespace report {

void WriteIdFile(std::u16string_view idText) { ReplaceFileContents(IdFilePath(), WideToAnsi(idText)); }

}  // namespace report
