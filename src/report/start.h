#pragma once
// The program's start, the same on every platform: opens the program's
// folder, creates Form1, has the platform's window raise its Load event and,
// should the window still be loaded afterwards, shows it and runs it. An
// error (the ID file not written, the window not made, drives refused for
// lack of rights) is reported and ends the run with status 1.

#include <functional>
#include <memory>
#include <string_view>

#include "form1.h"
#include "program_folder.h"

namespace report {

// The platform's window of a form whose Load event has been raised.
class StartWindow {
 public:
  virtual ~StartWindow() = default;
  // Shows the window and runs it until it is closed; the exit status.
  virtual int ShowAndRun() = 0;
};

// What each platform hands in: raises the form's Load event the way its
// window does (on Windows the window's creation is the Load event; on Linux
// it is raised before the toolkit is loaded at all), writing the ID file in
// the program's folder, and gives the window. The folder outlives the window.
using OpenStartWindow = std::function<std::unique_ptr<StartWindow>(Form1& form, const ProgramFolder& programFolder)>;

int RunProgram(const OpenStartWindow& open);

}  // namespace report
