/*
 * Hands OpenForm1 to report::RunProgram, whose result becomes the process's exit status.
 */
#include "form1_window.h"
#include "start.h"

int main() { return report::RunProgram(OpenForm1); }
