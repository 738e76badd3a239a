/*
 * Fills drives 0 to 3 of the shared driver and leaves its other settings as they are.
 */
#include "window_drives.h"

#include "simulated_driver.h"

void SimulateWindowDrives() {
  using simulated::Drive;
  using simulated::FailsAt;
  using simulated::IdentifyAnswerFor;
  simulated::Driver& driver = simulated::TheDriver();
  driver.SetDrive(0, Drive{.answer = IdentifyAnswerFor("QX-2000 SATA 500GB", "QX20A1234567")});
  driver.SetDrive(1, Drive{.answer = IdentifyAnswerFor("ArrayDisk 1TB @7200", "@b@C1 AD1T-0042")});
  // Split after \xC9 because a hex escape takes in every hex digit that follows, including the C
  // of "CO".
  driver.SetDrive(2, Drive{.answer = IdentifyAnswerFor("\xC9"
                                                       "CO-DISK 320GB",
                                                       "ECO320-77")});
  driver.SetDrive(3, Drive{.failsAt = FailsAt::Identify});
}
