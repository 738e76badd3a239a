// Form1's native window, created in the test's own process over the
// simulated driver and read back through the messages of its controls.

// The chain's kernel32 declarations come before <windows.h>, whose macros
// of the same names would otherwise rewrite them.
#include "simulated_driver.h"
// Taken before the macro hides it.
constexpr win32::DWORD kAccessDenied = win32::ERROR_ACCESS_DENIED;
// clang-format off
#include "form1_window.h"
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "id_file.h"
#include "platform_calls.h"
#include "start.h"
#include "test_files.h"

using namespace report;

namespace {

namespace fs = std::filesystem;

using Texts = std::pair<std::string, std::string>;  // model and serial

std::wstring TextOf(HWND window) {
  // GetWindowTextLengthW leaves out the terminating null, so the buffer is one longer. The second
  // resize trims it to what was copied: "HDD Information" has 15 characters, is read into 16 and
  // ends as 15.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  // Zero-filled, so that a failed call gives an empty name rather than stray characters.
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

std::vector<std::wstring> LinesOf(HWND list) {
  std::vector<std::wstring> lines;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (WPARAM index = 0; index < static_cast<WPARAM>(count); ++index) {
    // LB_GETTEXT writes a terminating null that neither message counts in its result. The extra
    // character makes room for it and the resize drops it again.
    std::wstring line(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, index, 0)) + 1, L'\0');
    line.resize(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(line.data()))));
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::wstring> Wide(const std::vector<std::u16string>& lines) {
  std::vector<std::wstring> wide;
  // wchar_t is a UTF-16 unit on Windows, as char16_t is, so copying unit by unit keeps surrogate
  // pairs whole.
  for (const auto& line : lines) wide.emplace_back(line.begin(), line.end());
  return wide;
}

// The lines of drives 0 to 7 for the identified drives given.
std::vector<std::wstring> Listing(const std::map<int, Texts>& identified) {
  // An identified drive takes three lines and another drive two: none identified gives 16 lines,
  // one 17 and two 18.
  std::vector<std::wstring> lines;
  for (int drive = 0; drive < 8; ++drive) {
    lines.push_back(L"Drive " + std::to_wstring(drive));
    const auto found = identified.find(drive);
    if (found == identified.end()) {
      lines.push_back(L"\t[Not present]");
      continue;
    }
    const auto& [model, serial] = found->second;
    lines.push_back(L"\tModel:\t" + std::wstring(model.begin(), model.end()));
    lines.push_back(L"\tSerial No:\t" + std::wstring(serial.begin(), serial.end()));
  }
  return lines;
}

// The ID file beside this test program, where its starts write it.
fs::path IdFileBesideThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  // The null module is the running test program, so the path doesn't depend on the working folder.
  // The returned length leaves out the null.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path() / L"HddID.txt";
}

// A control's rectangle in its parent's client area.
RECT PlaceOf(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  // The RECT is passed as two points, its top left and bottom right corners, which are moved from
  // screen to client coordinates together.
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The tests share one ID file at a fixed path and look windows up by class over the whole desktop,
// so two of them must not run at the same time. Each begins with a reset driver and no ID file.
class Form1WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.Reset();
    RemoveIdFile();
  }
  void TearDown() override {
    RemoveIdFile();
    EXPECT_EQ(FindWindowW(Form1Window::kClassName, nullptr), nullptr) << "a window is left";
    EXPECT_EQ(driver.OpenHandles(), 0);
  }

  void Identify(int drive, const Texts& texts) {
    driver.SetDrive(drive, simulated::Drive{.answer = simulated::IdentifyAnswerFor(texts.first, texts.second)});
  }
  void RemoveIdFile() {
    std::error_code ignored;
    // A test may have put a folder at this path, which remove_all also takes. The error code keeps
    // a failed removal from throwing.
    fs::remove_all(idFile, ignored);
  }
  bool TemporaryFileLeft() const { return fs::exists(idFile.native() + L".tmp"); }

  simulated::Driver& driver = simulated::TheDriver();
  const fs::path idFile = IdFileBesideThisProgram();
  // Opened as the start opens it.
  const ProgramFolder programFolder = OpenProgramFolder();
};

TEST_F(Form1WindowTest, HasItsCaptionSizeAndControlsInTabOrder) {
  Form1 form;
  // With an empty callback nothing is loaded during creation, and the window stays for the checks
  // below.
  Form1Window window(form, {});
  const HWND form1 = window.Handle();
  ASSERT_NE(form1, nullptr);

  EXPECT_FALSE(IsWindowVisible(form1)) << "shown before being asked to";
  EXPECT_EQ(TextOf(form1), L"HDD Information");
  RECT client{};
  GetClientRect(form1, &client);
  // The controls leave a margin of 3 pixels: the list ends at 439 of 442 across, the button at 334
  // of 337 down.
  EXPECT_EQ(client.right - client.left, 442);
  EXPECT_EQ(client.bottom - client.top, 337);

  struct Control {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    RECT place;
  };
  const Control controls[] = {
      {Form1Window::kList1Id, L"ListBox", L"", {3, 3, 439, 293}},
      {Form1Window::kCommand1Id, L"Button", L"Get HDD Info", {270, 306, 439, 334}},
  };
  for (const Control& expected : controls) {
    SCOPED_TRACE(expected.className);
    const HWND control = GetDlgItem(form1, expected.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(ClassOf(control), expected.className);
    EXPECT_EQ(TextOf(control), expected.text);
    const RECT place = PlaceOf(control);
    // RECT has no comparison of its own. As vectors the four edges are compared at once and all
    // printed on a mismatch.
    EXPECT_EQ(
        std::vector<LONG>({place.left, place.top, place.right, place.bottom}),
        std::vector<LONG>({expected.place.left, expected.place.top, expected.place.right, expected.place.bottom}));
    EXPECT_TRUE(GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP);
  }

  const HWND list1 = GetDlgItem(form1, Form1Window::kList1Id);
  const HWND command1 = GetDlgItem(form1, Form1Window::kCommand1Id);
  const auto listStyle = static_cast<DWORD>(GetWindowLongW(list1, GWL_STYLE));
  EXPECT_EQ(listStyle & LBS_SORT, 0u) << "List1 must keep the order of its lines";
  // The lines carry tabs between label and value, which a list box expands only with this style.
  // The next one keeps the list at its full 290 pixels instead of shrinking it to whole lines.
  EXPECT_NE(listStyle & LBS_USETABSTOPS, 0u);
  EXPECT_NE(listStyle & LBS_NOINTEGRALHEIGHT, 0u);
  // The low bits of a button's style hold one kind, not separate flags, and BS_PUSHBUTTON is 0, so
  // the kind has to be masked out and compared.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(command1, GWL_STYLE)) & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));

  // Tab order follows the order of the child windows, whose first GW_CHILD returns. The two calls
  // after it show that tabbing wraps from the button back to the list.
  EXPECT_EQ(GetWindow(form1, GW_CHILD), list1) << "List1 comes first in the tab order";
  EXPECT_EQ(GetNextDlgTabItem(form1, list1, FALSE), command1);
  EXPECT_EQ(GetNextDlgTabItem(form1, command1, FALSE), list1);
}

TEST_F(Form1WindowTest, AClickOnCommand1AppendsTheDrivesAfterTheLinesThereAndWritesNoFile) {
  Identify(0, {"MODEL A", "SER1"});
  Form1 form;
  form.Command1Click();  // lines listed before the window exists
  Form1Window window(form, {});
  const HWND list1 = GetDlgItem(window.Handle(), Form1Window::kList1Id);
  const auto first = Listing({{0, {"MODEL A", "SER1"}}});
  ASSERT_EQ(LinesOf(list1), first);

  Identify(5, {"MODEL B", "SER2"});
  // SendMessageW returns once the click has been handled, so the list can be read right after it.
  SendMessageW(GetDlgItem(window.Handle(), Form1Window::kCommand1Id), BM_CLICK, 0, 0);

  auto both = first;
  // The second pass lists all eight drives again, drive 0 included: 17 lines from before plus 18
  // new ones make 35.
  for (auto& line : Listing({{0, {"MODEL A", "SER1"}}, {5, {"MODEL B", "SER2"}}})) both.push_back(line);
  EXPECT_EQ(LinesOf(list1), both);
  // The form keeps its own lines besides those in the control, and the two must agree.
  EXPECT_EQ(Wide(form.List1()), both);
  EXPECT_TRUE(form.Loaded());
  EXPECT_FALSE(fs::exists(idFile)) << "a click must not write the ID file";
  EXPECT_FALSE(TemporaryFileLeft());
}

TEST_F(Form1WindowTest, LoadOnCreationListsIntoTheWindowWritesTheFileAndDestroysTheWindow) {
  Identify(0, {"MODEL A", "SER1"});
  Identify(3, {"MODEL B", "SER2"});
  Form1 form;
  // Filled inside the callback, since the window and its list are gone by the time the constructor
  // returns.
  std::vector<std::wstring> linesDuringLoad;
  Form1Window window(form, [&] {
    form.Load(programFolder);
    // The constructor of window is still running here, so its Handle() can't be used yet and the
    // window is found by its class.
    const HWND creating = FindWindowW(Form1Window::kClassName, nullptr);
    linesDuringLoad = LinesOf(GetDlgItem(creating, Form1Window::kList1Id));
  });

  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_FALSE(form.Loaded());
  EXPECT_EQ(linesDuringLoad, Listing({{0, {"MODEL A", "SER1"}}, {3, {"MODEL B", "SER2"}}}));
  // Drives that aren't identified leave no trace in the file, unlike in the list: two drives give
  // four lines, in drive order.
  EXPECT_EQ(ReadBytes(idFile), "MODEL A\r\nSER1\r\nMODEL B\r\nSER2\r\n");  // CR LF as they are, no CR added
  EXPECT_FALSE(TemporaryFileLeft());
}

// Answers the program's error message, should one appear while it lives,
// so that a start that fails ends instead of waiting for a user.
class ErrorMessageAnswerer {
 public:
  ErrorMessageAnswerer()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // The box's text is its static control's, 0xFFFF, once that
            // control is made.
            wchar_t text[1024] = {};
            const HWND message = FindWindowW(L"#32770", L"HddID");
            if (message != nullptr && GetDlgItemTextW(message, 0xFFFF, text, static_cast<int>(std::size(text))) > 0) {
              {
                const std::lock_guard lock(mutex_);
                text_ = text;
              }
              answered_ = true;
              PostMessageW(message, WM_COMMAND, IDOK, 0);
            }
            Sleep(10);
          }
        }) {}
  bool Answered() const { return answered_; }
  std::wstring Text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::atomic<bool> answered_{false};
  mutable std::mutex mutex_;
  std::wstring text_;
  std::jthread thread_;
};

TEST_F(Form1WindowTest, TheStartReplacesTheFileAndEndsWithStatusZero) {
  Identify(7, {"MODEL C", "SER3"});
  WriteBytes(idFile, "OLD\r\n");
  // Must be running before RunProgram, which would otherwise block this thread on an error
  // message.
  ErrorMessageAnswerer answerer;

  EXPECT_EQ(RunProgram(OpenForm1Window), 0);
  EXPECT_FALSE(answerer.Answered()) << "an error was shown";

  EXPECT_EQ(ReadBytes(idFile), "MODEL C\r\nSER3\r\n");
  EXPECT_FALSE(TemporaryFileLeft());
}

// The start opens the program's folder first: a missing ID file whose
// backup a killed start left is back in place before any drive is queried.
TEST_F(Form1WindowTest, TheStartPutsBackWhatAKilledStartLeftBeforeAnyDriveIsQueried) {
  Identify(2, {"MODEL D", "SER4"});
  const fs::path backup = idFile.native() + L".tmp.old";
  // The fixture opened its own programFolder before this backup existed, so a restored file can
  // only come from the start under test.
  WriteBytes(backup, "OLD\r\n");
  ErrorMessageAnswerer answerer;
  std::size_t callsBeforeTheWindow = 0;
  std::string idFileBeforeTheWindow;
  // Runs after the start has opened the folder and before the window exists, which is the moment
  // to record the driver's calls and the ID file's content. It then hands over to the real opener.
  const auto open = [&](Form1& form, const ProgramFolder& folder) {
    callsBeforeTheWindow = driver.Calls().size();
    idFileBeforeTheWindow = ReadBytes(idFile);
    return OpenForm1Window(form, folder);
  };

  EXPECT_EQ(RunProgram(open), 0);

  EXPECT_EQ(callsBeforeTheWindow, 0u);
  EXPECT_EQ(idFileBeforeTheWindow, "OLD\r\n");
  EXPECT_EQ(ReadBytes(idFile), "MODEL D\r\nSER4\r\n");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(answerer.Answered()) << "an error was shown";
  std::error_code ignored;
  // TearDown removes the ID file alone, so a backup left by a failed check would reach the next
  // test.
  fs::remove(backup, ignored);
}

// A drive the system refuses is named with its device path beside the
// reason the platform gives, and the start ends with status 1.
TEST_F(Form1WindowTest, TheStartNamesARefusedDriveWithItsDevicePath) {
  driver.SetDrive(1, simulated::Drive{.failsAt = simulated::FailsAt::Open, .error = kAccessDenied});
  ErrorMessageAnswerer answerer;

  EXPECT_EQ(RunProgram(OpenForm1Window), 1);

  const std::wstring meaning = HasAdministratorRights()
                                   ? L", though HddID runs as administrator: the system refuses this disk (a "
                                     L"container or sandbox does this)"
                                   : L": HddID must run as administrator to read this disk";
  EXPECT_EQ(answerer.Text(), L"drive 1 (\\\\.\\PhysicalDrive1): simulated error 5" + meaning);
  EXPECT_EQ(ReadBytes(idFile), "");
}

TEST_F(Form1WindowTest, AFailedWriteOnCreationIsThrownOnceTheWindowIsGone) {
  Identify(0, {"MODEL A", "SER1"});
  // A folder at the ID file's path can't be replaced by a file, which makes the write fail.
  fs::create_directory(idFile);
  Form1 form;

  try {
    Form1Window window(form, [&] { form.Load(programFolder); });
    FAIL() << "the failed write was not reported";
  } catch (const IdFileError& error) {
    EXPECT_NE(std::string(error.what()).find("HddID.txt: "), std::string::npos) << error.what();
  }
  // An object whose constructor throws gets no destructor call, so the constructor itself must
  // have destroyed the window before the error came out.
  EXPECT_EQ(FindWindowW(Form1Window::kClassName, nullptr), nullptr);
  EXPECT_TRUE(fs::is_directory(idFile));
  EXPECT_FALSE(TemporaryFileLeft());
}

}  // namespace
