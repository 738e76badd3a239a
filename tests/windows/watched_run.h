#pragma once
// Runs a program as a process of its own and watches its top-level windows
// from outside while it runs: every window it shows is noted, and every
// message box it shows is read and then answered with OK (unless the run
// leaves them to no one), so a run that shows one cannot hang the test. Its
// standard error is a pipe, read once it ends.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

struct ShownWindow {
  std::wstring className;
  std::wstring caption;
  std::wstring text;  // a message box's message; empty for other windows
};

struct WatchedRun {
  bool timedOut = false;  // the process was ended after the time allowed
  DWORD exitCode = 0;
  std::vector<ShownWindow> windows;  // each window the process showed, once
  std::string standardError;         // the bytes it wrote there
};

struct RunSetting {
  std::chrono::milliseconds allowed = std::chrono::seconds(30);
  bool answerMessageBoxes = true;  // else nobody is at the screen
  // A window station of its own that no one sees, as a service's or a
  // remote session's, with its desktop; else the test's own.
  bool unseenWindowStation = false;
};

WatchedRun RunWatched(const std::wstring& program, const std::wstring& workingFolder, const RunSetting& setting = {});

// Whether a process of this executable file still runs (other copies of
// the program, elsewhere, are not counted).
bool ProcessRuns(const std::wstring& program);
