#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "drive_record.h"

namespace report {

using drive_identification::DriveKind;
using drive_identification::DriveRecord;

// The text without its leading and trailing spaces (U+0020) only; tabs and
// NULs stay.
std::u16string_view TrimSpaces(std::u16string_view text);

// The lines the window's list shows for one drive, in order.
std::vector<std::u16string> ReportLines(std::int32_t drive, const DriveRecord& record);

// Appends an identified drive's trimmed model and serial, each ending in
// CR LF; any other kind leaves the text as it is.
void AddToIdText(std::u16string& idText, const DriveRecord& record);

}  // namespace report
