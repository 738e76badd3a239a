#pragma once

#include <FL/Fl_Double_Window.H>

#include <string>

// A control of the window in an X window of its own, exactly its size, named
// by the control's text as a Windows control's window is. Desktop tools and
// accessibility bridges then find each control, its place and its text on
// the X server, not only the top-level window.
class ControlWindow : public Fl_Double_Window {
 public:
  // Begins the group: the control made next goes inside.
  ControlWindow(int x, int y, int width, int height, std::string utf8Name);

  void show() override;

 private:
  std::string utf8Name_;
};
