#include "form1_window.h"
#include "start.h"

int main() { return RunProgram(OpenForm1); }
