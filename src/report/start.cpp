#include "start.h"

#include "id_file.h"

int RunProgram(const std::function<int(Form1&)>& showWindow) {
  Form1 form;
  try {
    FindProgramFolder();
    form.Load();
  } catch (const IdFileError& error) {
    ReportUnhandledError(error.what());
    return 1;
  }
  return form.Loaded() ? showWindow(form) : 0;
}
