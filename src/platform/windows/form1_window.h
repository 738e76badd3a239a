#pragma once
// The native Win32 window of Form1: a list box (List1) above a push button
// (Command1), laid out as Form1 says.

#include <windows.h>

#include <exception>
#include <functional>
#include <memory>

#include "form1.h"
#include "program_folder.h"
#include "start.h"

class Form1Window final : public report::Form1View, public report::StartWindow {
 public:
  // Clear of the command IDs that the dialog keys send (Enter IDOK = 1,
  // Escape IDCANCEL = 2) and of the system's other dialog IDs up to
  // IDCONTINUE = 11, so that only the button's own click reads as one.
  static constexpr int kList1Id = 101;
  static constexpr int kCommand1Id = 102;
  static constexpr const wchar_t* kClassName = L"HddIDForm1";

  using CreateEvent = std::function<void()>;

  // Creates the window, hidden, with the form attached as soon as its
  // controls exist; onCreate then runs while the window is being created.
  // Should the form unload meanwhile, the window is destroyed before it is
  // ever shown and Handle() is null. An exception from onCreate is thrown
  // from here, once the window is gone.
  Form1Window(report::Form1& form, CreateEvent onCreate);
  ~Form1Window() override;
  Form1Window(const Form1Window&) = delete;
  Form1Window& operator=(const Form1Window&) = delete;

  HWND Handle() const { return window_; }

  // Shows the window and runs it until it is destroyed; returns the exit
  // status. An exception from an event is thrown from here.
  int ShowAndRun() override;

  void AddItemToList1(const std::u16string& line) override;
  void Unload() override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnCreate();
  void OnCommand(WPARAM wParam);
  void OnNcDestroy();
  void CreateControls();

  report::Form1& form_;
  CreateEvent onCreate_;
  HWND window_ = nullptr;
  HWND list1_ = nullptr;
  bool creating_ = false;
  bool unloadRequested_ = false;
  bool running_ = false;
  std::exception_ptr pending_;
};

// The start's window: its creation raises the form's Load event, which
// writes the ID file in the program's folder.
std::unique_ptr<report::StartWindow> OpenForm1Window(report::Form1& form, const report::ProgramFolder& programFolder);
