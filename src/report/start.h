#pragma once

#include <functional>
#include <string_view>

#include "form1.h"

// The program's start: creates Form1, raises its Load event and, should the
// window still be loaded afterwards, hands it to the toolkit to show and run.
// A failure to write the ID file is reported and ends the run with status 1.
int RunProgram(const std::function<int(Form1&)>& showWindow);

// Answered by each platform: tells the user that the run ended on an error,
// the way the platform reports an unhandled one. The message is UTF-8.
void ReportUnhandledError(std::string_view message);
