// The program's start as the Linux program runs it, with the simulated
// driver in place of the disks: it writes an ID file with data on a machine
// that has no ATA disk. Linked as the program is, so its system calls are
// the program's. Built a second time with HDDID_SIMULATED_WITHOUT_RIGHTS,
// as a start without the rights to its disks sees them.

#include "simulated_driver.h"
#include "start.h"

using namespace report;
using simulated::Drive;
using simulated::FailsAt;

int main() {
  simulated::Driver& driver = simulated::TheDriver();
#ifdef HDDID_SIMULATED_WITHOUT_RIGHTS
  // Drive 0 refused at its open (Windows without elevation, or Linux outside
  // the group disk), drive 1 at its first ATA command (Linux in the group
  // disk, without CAP_SYS_RAWIO); drive 2 opens but is no ATA disk.
  driver.SetDrive(0, Drive{.failsAt = FailsAt::Open, .error = win32::ERROR_ACCESS_DENIED});
  driver.SetDrive(1, Drive{.failsAt = FailsAt::Enable, .error = win32::ERROR_ACCESS_DENIED});
  driver.SetDrive(2, Drive{.failsAt = FailsAt::VersionProbe, .error = win32::ERROR_NOT_SUPPORTED});
#else
  driver.SetDrive(0, Drive{.answer = simulated::IdentifyAnswerFor("SIMULATED DISK", "SIM-0001")});
#endif
  // Load always unloads the form, so the window is never shown.
  return RunProgram([](Form1& form, const ProgramFolder& programFolder) -> std::unique_ptr<StartWindow> {
    form.Load(programFolder);
    return nullptr;
  });
}
