/*
 * Turns a drive's record into the tabbed lines of the list and into the ID text; both trim the
 * model and serial the same way.
 */
#include "report_lines.h"

namespace report {

namespace {

// The digits are ASCII, so widening each char to char16_t keeps its meaning.
std::u16string Decimal(std::int32_t number) {
  const std::string digits = std::to_string(number);
  return {digits.begin(), digits.end()};
}

}  // namespace

std::u16string TrimSpaces(std::u16string_view text) {
  const auto first = text.find_first_not_of(u' ');
  // Empty or all spaces: without this return, substr would get npos as its start and throw.
  if (first == std::u16string_view::npos) return {};
  const auto last = text.find_last_not_of(u' ');
  // For "  AB " first is 2 and last is 3, which gives a length of 2.
  return std::u16string(text.substr(first, last - first + 1));
}

std::vector<std::u16string> ReportLines(std::int32_t drive, const DriveRecord& record) {
  std::vector<std::u16string> lines{u"Drive " + Decimal(drive)};
  switch (record.kind) {
    case DriveKind::NotIdentified:
      lines.push_back(u"\t[Not present]");
      break;
    case DriveKind::Identified:
      lines.push_back(u"\tModel:\t" + TrimSpaces(record.model));
      lines.push_back(u"\tSerial No:\t" + TrimSpaces(record.serial));
      break;
    case DriveKind::Atapi:
      lines.push_back(u"\t[ATAPI drive - info not available]");
      break;
    default:
      lines.push_back(u"\t[drive type not known]");
      break;
  }
  return lines;
}

void AddToIdText(std::u16string& idText, const DriveRecord& record) {
  if (record.kind != DriveKind::Identified) return;
  idText += TrimSpaces(record.model) + u"\r\n";
  idText += TrimSpaces(record.serial) + u"\r\n";
}

}  // namespace report
