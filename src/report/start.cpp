#include "start.h"

#include <exception>

#include "id_file.h"

namespace report {

// The window is gone before the form it shows.
int RunProgram(const OpenStartWindow& open) {
  Form1 form;
  try {
    FindProgramFolder();
    const std::unique_ptr<StartWindow> window = open(form);
    return form.Loaded() && window ? window->ShowAndRun() : 0;
  } catch (const std::exception& error) {
    ReportUnhandledError(error.what());
    return 1;
  }
}

}  // namespace report
