/*
 * Checks how a drive record becomes text, both as the lines listed for one drive and as the values
 * appended to the ID text. The records are built by hand, so no driver or disk takes part. The
 * listing is checked case by case from a table, while the ID text grows in one string over several
 * calls, so their order shapes the expected result.
 */
#include "report_lines.h"

#include <gtest/gtest.h>

using namespace report;

namespace {

using drive_identification::DriveKind;
using drive_identification::DriveRecord;
using Lines = std::vector<std::u16string>;

// Takes the model first, whereas DriveRecord is initialised with the serial first. Both are
// strings, so a swap would still compile.
DriveRecord Identified(std::u16string model, std::u16string serial) {
  return DriveRecord{DriveKind::Identified, std::move(serial), std::move(model)};
}

TEST(ReportLines, GiveTheLinesOfEveryKind) {
  // Built by count, because a string made from a literal of NULs would end at the first one.
  const std::u16string nuls(20, u'\0');
  struct Case {
    const char* name;
    std::int32_t drive;
    DriveRecord record;
    Lines lines;
  };
  // Only outer spaces are trimmed, and a tab stops the trimming: " \tWDC  WD10\t " loses one space
  // at each end and keeps both tabs.
  const Case cases[] = {
      {"not identified", 0, DriveRecord{}, {u"Drive 0", u"\t[Not present]"}},
      {"identified, padded",
       1,
       Identified(u"ABCD" + std::u16string(36, u' '), u"  SN123" + std::u16string(13, u' ')),
       {u"Drive 1", u"\tModel:\tABCD", u"\tSerial No:\tSN123"}},
      {"inner spaces and tabs stay",
       2,
       Identified(u" \tWDC  WD10\t ", u"\t S N \t"),
       {u"Drive 2", u"\tModel:\t\tWDC  WD10\t", u"\tSerial No:\t\t S N \t"}},
      {"all-space model",
       3,
       Identified(std::u16string(40, u' '), u"X"),
       {u"Drive 3", u"\tModel:\t", u"\tSerial No:\tX"}},
      {"NUL serial is not trimmed", 4, Identified(u"M", nuls), {u"Drive 4", u"\tModel:\tM", u"\tSerial No:\t" + nuls}},
      {"ATAPI", 5, DriveRecord{DriveKind::Atapi, u"S", u"M"}, {u"Drive 5", u"\t[ATAPI drive - info not available]"}},
      {"unknown kind 3",
       6,
       DriveRecord{static_cast<DriveKind>(3), u"S", u"M"},
       {u"Drive 6", u"\t[drive type not known]"}},
      {"unknown kind 255",
       7,
       DriveRecord{static_cast<DriveKind>(255), u"", u""},
       {u"Drive 7", u"\t[drive type not known]"}},
      {"numbers in plain decimal", 12, DriveRecord{}, {u"Drive 12", u"\t[Not present]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReportLines(c.drive, c.record), c.lines);
  }
}

TEST(AddToIdText, AppendsTrimmedValuesOfIdentifiedDrivesOnly) {
  std::u16string idText;
  AddToIdText(idText, DriveRecord{});
  AddToIdText(idText, DriveRecord{DriveKind::Atapi, u"S", u"M"});
  AddToIdText(idText, DriveRecord{static_cast<DriveKind>(9), u"S", u"M"});
  EXPECT_EQ(idText, u"");

  AddToIdText(idText, Identified(u"ABCD" + std::u16string(36, u' '), u"  SN1  "));
  // A model of spaces trims to nothing but still gets its line end, hence the doubled \r\n
  // expected below.
  AddToIdText(idText, Identified(std::u16string(40, u' '), std::u16string(2, u'\0')));
  EXPECT_EQ(idText, u"ABCD\r\nSN1\r\n\r\n" + std::u16string(2, u'\0') + u"\r\n");
}

}  // namespace
