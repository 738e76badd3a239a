// The window module's entry, looked up by name when the window is first shown.

#include <FL/Fl.H>

#include "form1_window_bridge.h"
#include "form1_window_fltk.h"

extern "C" __attribute__((visibility("default"))) int HddIdRunForm1(const HddIdForm1Calls* form) {
  Form1Window window(*form);
  window.Window().show();
  // Returns once the window is closed or unloaded.
  return Fl::run();
}
