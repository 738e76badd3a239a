// The program's start as the Linux program runs it, with the simulated
// driver in place of the disks: it writes an ID file with data on a machine
// that has no ATA disk. Linked as the program is, so its system calls are
// the program's.

#include "simulated_driver.h"
#include "start.h"

using namespace report;

int main() {
  simulated::TheDriver().SetDrive(
      0, simulated::Drive{.answer = simulated::IdentifyAnswerFor("SIMULATED DISK", "SIM-0001")});
  // Load always unloads the form, so the window is never shown.
  return RunProgram([](Form1& form) -> std::unique_ptr<StartWindow> {
    form.Load();
    return nullptr;
  });
}
