#pragma once
// The window of Form1 on Linux, from the start's side.

#include <memory>

#include "form1.h"
#include "program_folder.h"
#include "start.h"

// Shows the window and runs it until it is closed; returns the exit status.
// The toolkit lives in a module of its own beside the executable, in the
// program's folder, and is loaded only here, so a start that never shows
// the window needs no display.
int ShowForm1(report::Form1& form, const report::ProgramFolder& programFolder);

// The start's window: raises the form's Load event, before anything of the
// toolkit is loaded, and shows the form with ShowForm1.
std::unique_ptr<report::StartWindow> OpenForm1(report::Form1& form, const report::ProgramFolder& programFolder);
