#pragma once

// The program's start on Windows: creates Form1's window, whose creation is
// the Load event, and runs the window should it still be loaded afterwards.
// An error is reported the way the platform shows an unhandled one and ends
// the run with status 1.
int RunWindowsProgram();
