#include "form1_window.h"
#include "start.h"

int main() { return hddid::report::RunProgram(OpenForm1); }
