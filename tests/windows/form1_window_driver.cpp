// Shows Form1's native window over simulated drives, as the program would
// show it if its Load event left the form loaded: the drives are listed
// once, then the window is shown and runs until it is closed. The drives are
// those of the Linux window's driver, so that the two pictures compare.

#include "form1_window.h"
#include "window_drives.h"

using namespace report;

int main() {
  SimulateWindowDrives();
  Form1 form;
  form.Command1Click();
  Form1Window window(form, {});
  return window.ShowAndRun();
}
