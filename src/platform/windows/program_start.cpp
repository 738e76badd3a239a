/*
 * Looks up the program's folder before creating the window, so a failed lookup ends the run
 * without one.
 */
#include "program_start.h"

#include <exception>

#include "form1_window.h"
#include "id_file.h"
#include "start.h"

int RunWindowsProgram() {
  Form1 form;
  try {
    FindProgramFolder();
    Form1Window window(form, [&form] { form.Load(); });
    return form.Loaded() ? window.ShowAndRun() : 0;
  } catch (const std::exception& error) {
    ReportUnhandledError(error.what());
    return 1;
  }
}
