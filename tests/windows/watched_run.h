#pragma once
// Runs a program as a process of its own and watches its top-level windows
// from outside while it runs: every window it shows is noted, and every
// message box it shows is read and then answered with OK, so a run that
// shows one cannot hang the test.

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
};

WatchedRun RunWatched(const std::wstring& program, const std::wstring& workingFolder,
                      std::chrono::milliseconds allowed = std::chrono::seconds(30));

// Whether any process of this executable name still runs.
bool ProcessRuns(const std::wstring& executableName);
