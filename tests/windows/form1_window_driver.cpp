// Shows Form1's native window over simulated drives, as the program would
// show it if its Load event left the form loaded: the drives are listed
// once, then the window is shown and runs until it is closed. The drives are
// those of the Linux window's driver, so that the two pictures compare.

// The chain's kernel32 declarations come before <windows.h>, whose macros
// of the same names would otherwise rewrite them.
#include "simulated_driver.h"
// clang-format off
#include "form1_window.h"
// clang-format on

namespace {

void SetUpDrives() {
  using simulated::Drive;
  using simulated::FailsAt;
  using simulated::IdentifyAnswerFor;
  simulated::Driver& driver = simulated::TheDriver();
  driver.SetDrive(0, Drive{.answer = IdentifyAnswerFor("QX-2000 SATA 500GB", "QX20A1234567")});
  driver.SetDrive(1, Drive{.answer = IdentifyAnswerFor("ArrayDisk 1TB @7200", "@b@C1 AD1T-0042")});
  // A model with a letter of the ANSI code page beyond ASCII (0xC9, E acute).
  driver.SetDrive(2, Drive{.answer = IdentifyAnswerFor("\xC9"
                                                       "CO-DISK 320GB",
                                                       "ECO320-77")});
  driver.SetDrive(3, Drive{.failsAt = FailsAt::Identify});
}

}  // namespace

int main() {
  SetUpDrives();
  Form1 form;
  form.Command1Click();
  Form1Window window(form, {});
  return window.ShowAndRun();
}
