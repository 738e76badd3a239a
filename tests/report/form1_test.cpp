// The window's logic over the simulated driver. Load writes the ID file in
// a folder of the test's own, opened as the start opens the program's.

#include "form1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "id_file.h"
#include "platform_calls.h"
#include "simulated_driver.h"
#include "temporary_folder.h"

using namespace report;

namespace {

// Binary mode keeps each \r\n as it stands in the file. A file that cannot be opened also gives an
// empty string, so a test that expects an empty file has to check separately that it exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps what the form sends to its view, in order, so that a test can compare it with List1 and
// count the unload requests.
class RecordingView : public Form1View {
 public:
  void AddItemToList1(const std::u16string& line) override { lines.push_back(line); }
  void Unload() override { ++unloads; }
  std::vector<std::u16string> lines;
  int unloads = 0;
};

// The driver is one object shared by all the tests, so SetUp resets it to keep one test's drives
// and recorded calls out of the next. The folder must stay declared before programFolder and
// idFile, which are initialised from its path.
class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override { driver.Reset(); }
  simulated::Driver& driver = simulated::TheDriver();
  TemporaryFolder folder;
  const ProgramFolder programFolder = OpenFolder(folder.path());
  const std::filesystem::path idFile = folder.path() / "HddID.txt";
};

TEST_F(Form1Test, LoadWithoutDrivesListsSixteenLinesAndWritesAnEmptyFile) {
  Form1 form;
  form.Load(programFolder);
  std::vector<std::u16string> expected;
  // Eight drives with a heading and one line each make the sixteen lines.
  for (int n = 0; n < 8; ++n) {
    const std::string number = std::to_string(n);
    expected.push_back(u"Drive " + std::u16string(number.begin(), number.end()));
    expected.push_back(u"\t[Not present]");
  }
  EXPECT_EQ(form.List1(), expected);
  EXPECT_FALSE(form.Loaded());
  // Checked before the content, since ReadFile gives "" for a missing file too.
  ASSERT_TRUE(std::filesystem::exists(idFile));
  EXPECT_EQ(ReadFile(idFile), "");
}

TEST_F(Form1Test, LoadListsEachDriveInTurnAndSavesTheIdentifiedOnes) {
  driver.SetDrive(0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("  ST3500418AS", "9VM1")});
  driver.SetDrive(3, simulated::Drive{.failsAt = simulated::FailsAt::Enable});
  driver.SetDrive(5, simulated::Drive{.answer = simulated::IdentifyAnswerFor("WDC WD10EZEX", "WD-1 2")});
  Form1 form;
  RecordingView view;
  form.AttachView(&view);
  form.Load(programFolder);

  // An identified drive takes three lines and any other two: 2 * 3 + 6 * 2 = 18.
  EXPECT_EQ(form.List1().size(), 18u);
  EXPECT_EQ(form.List1()[0], u"Drive 0");
  // The leading spaces of the model are gone, while the space inside drive 5's serial number
  // stays.
  EXPECT_EQ(form.List1()[1], u"\tModel:\tST3500418AS");
  EXPECT_EQ(form.List1()[2], u"\tSerial No:\t9VM1");
  EXPECT_EQ(form.List1()[8], u"\t[Not present]");  // drive 3
  EXPECT_EQ(form.List1()[11], u"Drive 5");
  EXPECT_EQ(form.List1()[12], u"\tModel:\tWDC WD10EZEX");
  EXPECT_EQ(view.lines, form.List1());
  EXPECT_EQ(view.unloads, 1);
  EXPECT_EQ(ReadFile(idFile), "ST3500418AS\r\n9VM1\r\nWDC WD10EZEX\r\nWD-1 2\r\n");

  // Each drive is queried only after the lines of the one before: the opens
  // come in order, one per drive.
  const auto opens = driver.CallsTo("CreateFileA");
  ASSERT_EQ(opens.size(), 8u);
  for (std::size_t n = 0; n < 8; ++n) EXPECT_EQ(opens[n].path, "\\\\.\\PhysicalDrive" + std::to_string(n));
  EXPECT_EQ(driver.OpenHandles(), 0);
}

// Refused drives are listed and saved as any drive that is not there, and
// named to the start, which tells them (id_file_attack_test).
TEST_F(Form1Test, LoadNamesTheDrivesRefusedForLackOfRights) {
  using simulated::Drive;
  using simulated::FailsAt;
  // Access is denied at two different steps, and drive 4 fails with another error: only the first
  // two may count as refused.
  driver.SetDrive(0, Drive{.failsAt = FailsAt::Open, .error = win32::ERROR_ACCESS_DENIED});
  driver.SetDrive(1, Drive{.answer = simulated::IdentifyAnswerFor("MODEL", "SERIAL")});
  driver.SetDrive(2, Drive{.failsAt = FailsAt::Enable, .error = win32::ERROR_ACCESS_DENIED});
  driver.SetDrive(4, Drive{.failsAt = FailsAt::VersionProbe, .error = win32::ERROR_NOT_SUPPORTED});
  Form1 form;
  form.Load(programFolder);
  EXPECT_EQ(form.RefusedDrives(), (std::vector<RefusedDrive>{{0, "\\\\.\\PhysicalDrive0", "simulated error 5"},
                                                             {2, "\\\\.\\PhysicalDrive2", "simulated error 5"}}));
  EXPECT_EQ(form.List1()[1], u"\t[Not present]");
  EXPECT_EQ(form.List1()[6], u"\t[Not present]");  // drive 2
  EXPECT_EQ(ReadFile(idFile), "MODEL\r\nSERIAL\r\n");

  driver.SetDrive(0, Drive{});
  driver.SetDrive(2, Drive{});
  form.Command1Click();
  EXPECT_EQ(form.RefusedDrives(), std::vector<RefusedDrive>{}) << "the last listing's alone";
}

TEST_F(Form1Test, ClickAppendsAnotherListingAndLeavesTheFileAlone) {
  driver.SetDrive(1, simulated::Drive{.answer = simulated::IdentifyAnswerFor("MODEL", "SERIAL")});
  Form1 form;
  form.Load(programFolder);
  const std::vector<std::u16string> afterLoad = form.List1();
  // The time shows up even a rewrite with the same bytes, which comparing the content would miss.
  const auto writtenAt = std::filesystem::last_write_time(idFile);

  driver.SetDrive(2, simulated::Drive{.answer = simulated::IdentifyAnswerFor("NEW", "DISK")});
  RecordingView view;
  form.AttachView(&view);  // a view attached later first gets the lines so far
  form.Command1Click();

  // The click's listing has two identified drives, 1 and 2, hence 18 more lines; the first listing
  // had 17.
  ASSERT_EQ(form.List1().size(), afterLoad.size() + 18u);
  EXPECT_TRUE(std::equal(afterLoad.begin(), afterLoad.end(), form.List1().begin()));
  EXPECT_EQ(form.List1()[afterLoad.size()], u"Drive 0");
  EXPECT_EQ(form.List1()[afterLoad.size() + 6], u"\tModel:\tNEW");
  EXPECT_EQ(view.lines, form.List1());
  EXPECT_EQ(ReadFile(idFile), "MODEL\r\nSERIAL\r\n");
  EXPECT_EQ(std::filesystem::last_write_time(idFile), writtenAt);
}

TEST_F(Form1Test, AClickBeforeAnyLoadWritesNoFile) {
  Form1 form;
  form.Command1Click();
  EXPECT_EQ(form.List1().size(), 16u);
  EXPECT_TRUE(form.Loaded());
  EXPECT_FALSE(std::filesystem::exists(idFile));
}

}  // namespace
