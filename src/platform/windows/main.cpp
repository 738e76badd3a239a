/*
 * Hands control to RunProgram, whose result becomes the process's exit code.
 */
#include <windows.h>

#include "form1_window.h"
#include "start.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return report::RunProgram(OpenForm1Window); }
