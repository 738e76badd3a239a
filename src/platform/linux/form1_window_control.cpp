#include "form1_window_control.h"

#include <FL/x.H>

#include <utility>

ControlWindow::ControlWindow(int x, int y, int width, int height, std::string utf8Name)
    : Fl_Double_Window(x, y, width, height), utf8Name_(std::move(utf8Name)) {}

// The X window exists only once shown; its name goes on it then, both as
// WM_NAME and as _NET_WM_NAME in UTF-8.
void ControlWindow::show() {
  const bool created = shown();
  Fl_Double_Window::show();
  if (created || utf8Name_.empty()) return;
  Xutf8SetWMProperties(fl_display, fl_xid(this), utf8Name_.c_str(), utf8Name_.c_str(), nullptr, 0, nullptr, nullptr,
                       nullptr);
}
