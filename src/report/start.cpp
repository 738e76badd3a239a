#include "start.h"

#include <exception>
#include <string>

#include "platform_calls.h"
#include "refusal_message.h"

namespace report {

namespace {

// The refusal as this run's rights explain it.
std::string RefusalOfThisRun(const Form1& form) {
  return RefusalMessage(form.RefusedDrives(), HasAdministratorRights(), AdministratorName());
}

}  // namespace

// The window is gone before the form it shows. A start whose drives were
// refused has written its ID file as usual, but ends as a failure: the
// file then says nothing of those drives, and a caller must learn why.
int RunProgram(const OpenStartWindow& open) {
  Form1 form;
  try {
    const ProgramFolder folder = OpenProgramFolder();
    const std::unique_ptr<StartWindow> window = open(form, folder);
    if (!form.RefusedDrives().empty()) {
      ReportUnhandledError(RefusalOfThisRun(form));
      return 1;
    }
    return form.Loaded() && window ? window->ShowAndRun() : 0;
  } catch (const std::exception& error) {
    std::string message = error.what();
    if (!form.RefusedDrives().empty()) message += "; " + RefusalOfThisRun(form);
    ReportUnhandledError(message);
    return 1;
  }
}

}  // namespace report
