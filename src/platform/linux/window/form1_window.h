#pragma once

#include "form1.h"

// Shows the window and runs it until it is closed; returns the exit status.
// The toolkit lives in a module of its own beside the executable and is
// loaded only here, so a start that never shows the window needs no display.
int ShowForm1(Form1& form);
