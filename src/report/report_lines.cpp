#include "report_lines.h"

namespace report {

namespace {

// A list line: its label, then the value trimmed, built in one string.
std::u16string Line(std::u16string_view label, std::u16string_view value) {
  const std::u16string_view trimmed = TrimSpaces(value);
  std::u16string line;
  line.reserve(label.size() + trimmed.size());
  return line.append(label).append(trimmed);
}

std::u16string DriveLine(std::int32_t drive) {
  const std::string digits = std::to_string(drive);
  std::u16string line = u"Drive ";
  line.append(digits.begin(), digits.end());
  return line;
}

}  // namespace

std::u16string_view TrimSpaces(std::u16string_view text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const auto last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

std::vector<std::u16string> ReportLines(std::int32_t drive, const DriveRecord& record) {
  std::vector<std::u16string> lines;
  lines.reserve(3);
  lines.push_back(DriveLine(drive));
  switch (record.kind) {
    case DriveKind::NotIdentified:
      lines.emplace_back(u"\t[Not present]");
      break;
    case DriveKind::Identified:
      lines.push_back(Line(u"\tModel:\t", record.model));
      lines.push_back(Line(u"\tSerial No:\t", record.serial));
      break;
    case DriveKind::Atapi:
      lines.emplace_back(u"\t[ATAPI drive - info not available]");
      break;
    default:
      lines.emplace_back(u"\t[drive type not known]");
      break;
  }
  return lines;
}

void AddToIdText(std::u16string& idText, const DriveRecord& record) {
  if (record.kind != DriveKind::Identified) return;
  idText.append(TrimSpaces(record.model)).append(u"\r\n");
  idText.append(TrimSpaces(record.serial)).append(u"\r\n");
}

}  // namespace report
