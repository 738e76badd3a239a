// Form1's native window driven from the keyboard as a user would: keys are
// typed through the system's input queue while the window runs its own
// message loop, so they pass through the same dialog-key handling as in the
// program. The Linux window's test (tests/window/window_test.sh) types the
// same keys.

// The chain's kernel32 declarations come before <windows.h>, whose macros
// of the same names would otherwise rewrite them.
#include "simulated_driver.h"
// clang-format off
#include "form1_window.h"
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace report;

namespace {

// What the window shows between keys: which control has the focus and how
// many times the drives have been listed in List1.
struct WindowState {
  std::wstring focus;
  LRESULT listings = 0;
  bool operator==(const WindowState&) const = default;
};

void PrintTo(const WindowState& state, std::ostream* out) {
  *out << "focus on " << std::string(state.focus.begin(), state.focus.end()) << ", " << state.listings << " listings";
}

struct KeyStep {
  const char* keys;  // as a user would name them
  std::vector<WORD> virtualKeys;
  WindowState after;
};

bool TypeKey(WORD virtualKey) {
  INPUT strokes[2] = {};
  for (INPUT& stroke : strokes) {
    stroke.type = INPUT_KEYBOARD;
    stroke.ki.wVk = virtualKey;
  }
  strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return SendInput(2, strokes, sizeof(INPUT)) == 2;
}

// Types the steps' keys into the window that runs on another thread and
// notes its state after each step. The keys of a step that should leave the
// state alone are followed, in the same step, by one that changes it (a Tab):
// input is taken in order, so once the change shows, the keys before it were
// handled too.
class Typist {
 public:
  Typist(HWND form1, DWORD windowThread, std::size_t linesPerListing)
      : form1_(form1), windowThread_(windowThread), linesPerListing_(static_cast<LRESULT>(linesPerListing)) {}

  std::vector<WindowState> Type(const std::vector<KeyStep>& steps) {
    std::vector<WindowState> seen;
    if (!WaitFor({L"List1", 1})) {
      ADD_FAILURE() << "the window never showed with the focus on List1";
      return seen;
    }
    for (const KeyStep& step : steps) {
      // Keys go to the foreground window, whichever program's it is.
      if (GetForegroundWindow() != form1_) {
        ADD_FAILURE() << "Form1 is not the foreground window before " << step.keys;
        break;
      }
      for (const WORD key : step.virtualKeys) {
        if (!TypeKey(key)) ADD_FAILURE() << "the system took no keys: error " << GetLastError();
      }
      WaitFor(step.after);
      seen.push_back(Now());
    }
    return seen;
  }

 private:
  WindowState Now() const {
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    std::wstring focus = L"nothing";
    if (GetGUIThreadInfo(windowThread_, &thread) && thread.hwndFocus != nullptr) {
      const HWND list1 = GetDlgItem(form1_, Form1Window::kList1Id);
      const HWND command1 = GetDlgItem(form1_, Form1Window::kCommand1Id);
      focus = thread.hwndFocus == list1 ? L"List1" : thread.hwndFocus == command1 ? L"Command1" : L"another window";
    }
    const LRESULT lines = SendMessageW(GetDlgItem(form1_, Form1Window::kList1Id), LB_GETCOUNT, 0, 0);
    return {focus, lines / linesPerListing_};
  }

  bool WaitFor(const WindowState& expected) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Now() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Sleep(10);
    }
    return true;
  }

  HWND form1_;
  DWORD windowThread_;
  LRESULT linesPerListing_;
};

TEST(Form1WindowKeyboard, OnlyTheButtonsOwnKeysListAndTabMovesBetweenTheControls) {
  simulated::TheDriver().Reset();
  simulated::TheDriver().SetDrive(0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("MODEL A", "SER1")});
  Form1 form;
  form.Command1Click();
  const std::size_t linesPerListing = form.List1().size();
  Form1Window window(form, {});
  ASSERT_NE(window.Handle(), nullptr);

  const std::vector<KeyStep> steps = {
      {"Escape, Enter and Space on List1, then Tab", {VK_ESCAPE, VK_RETURN, VK_SPACE, VK_TAB}, {L"Command1", 1}},
      {"Space on Command1", {VK_SPACE}, {L"Command1", 2}},
      {"Enter on Command1", {VK_RETURN}, {L"Command1", 3}},
      {"Tab", {VK_TAB}, {L"List1", 3}},
      // Command1 has been the default button since it had the focus.
      {"Escape and Enter on List1 again, then Tab", {VK_ESCAPE, VK_RETURN, VK_TAB}, {L"Command1", 3}},
  };
  std::vector<WindowState> seen;
  std::jthread typist([&, form1 = window.Handle(), thread = GetCurrentThreadId()] {
    seen = Typist(form1, thread, linesPerListing).Type(steps);
    PostMessageW(form1, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(window.ShowAndRun(), 0);
  typist.join();

  ASSERT_EQ(seen.size(), steps.size()) << "typed up to " << testing::PrintToString(seen);
  for (std::size_t step = 0; step < steps.size(); ++step) {
    EXPECT_EQ(seen[step], steps[step].after) << "after " << steps[step].keys;
  }
  EXPECT_EQ(form.List1().size(), 3 * linesPerListing);
}

}  // namespace
