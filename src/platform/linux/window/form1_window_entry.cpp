// The window module's one entry, which the program finds by name in
// libhddid_form1.so when the window is to be shown (docs/window.md).

#include <FL/Fl.H>

#include "form1_window_bridge.h"
#include "form1_window_fltk.h"

extern "C" __attribute__((visibility("default"))) int HddIdRunForm1(const HddIdForm1Calls* form) {
  Form1Window window(*form);
  window.Window().show();
  // Returns once the window is closed or unloaded.
  return Fl::run();
}
