#include <windows.h>

#include "program_start.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunWindowsProgram(); }
