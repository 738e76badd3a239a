#pragma once
// Form1 drawn with FLTK: the caption, List1 and Command1 at the places and
// sizes the form was laid out with, in pixels of the client area.

#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Window.H>

#include <memory>
#include <string>
#include <string_view>

#include "form1.h"
#include "form1_window_bridge.h"

class Form1Window final {
 public:
  // Attaches itself to the form, which replays the lines already listed.
  explicit Form1Window(const HddIdForm1Calls& form);
  ~Form1Window();
  Form1Window(const Form1Window&) = delete;
  Form1Window& operator=(const Form1Window&) = delete;

  void AddItemToList1(std::u16string_view line);
  void Unload();

  Fl_Window& Window() { return *window_; }
  Fl_Hold_Browser& List1() { return *list1_; }
  Fl_Button& Command1() { return *command1_; }

 private:
  void MakeList1();
  void MakeCommand1();
  static void OnCommand1(Fl_Widget* button, void* window);
  static void OnCloseRequest(Fl_Widget* window, void* unused);
  static const HddIdWindowCalls kCalls;

  HddIdForm1Calls form_;
  std::string caption_;
  std::string command1Caption_;
  std::unique_ptr<Fl_Window> window_;
  // Owned by the window, as FLTK's groups own their children.
  Fl_Hold_Browser* list1_ = nullptr;
  Fl_Button* command1_ = nullptr;
};
