// The window module, libhddid_form1.so: Form1 drawn with FLTK on X
// (form1_window_fltk), in a shared module of its own beside the program so
// that a start, which never shows the window, loads neither the toolkit nor
// X. The program loads it only when the window is to be shown
// (form1_window_loader) and the two meet only through the C calls of
// form1_window_bridge.h, answered on the program's side by form1_link; the
// program finds the entry below by name.

#include <FL/Fl.H>

#include "form1_window_bridge.h"
#include "form1_window_fltk.h"

extern "C" __attribute__((visibility("default"))) int HddIdRunForm1(const HddIdForm1Calls* form) {
  Form1Window window(*form);
  window.Window().show();
  // Returns once the window is closed or unloaded.
  return Fl::run();
}
