#include "watched_run.h"

#include <tlhelp32.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace {

constexpr wchar_t kMessageBoxClass[] = L"#32770";
constexpr int kMessageBoxTextId = 0xFFFF;

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// Window text read with the wide messages: under Wine the 8-bit ones hand
// back another process's text as UTF-16 bytes.
// A window that does not answer within a second reads as empty.
std::wstring TextOf(HWND window) {
  constexpr UINT kFlags = SMTO_ABORTIFHUNG | SMTO_BLOCK;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, kFlags, 1000, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), kFlags, 1000,
                           &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

struct Watch {
  DWORD processId;
  std::set<HWND> seen;
  WatchedRun* run;
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM context) {
  auto& watch = *reinterpret_cast<Watch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != watch.processId || !IsWindowVisible(window) || watch.seen.count(window) != 0) return TRUE;
  watch.seen.insert(window);
  ShownWindow shown{ClassOf(window), TextOf(window), {}};
  if (shown.className == kMessageBoxClass) {
    if (const HWND message = GetDlgItem(window, kMessageBoxTextId)) shown.text = TextOf(message);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  watch.run->windows.push_back(shown);
  return TRUE;
}

}  // namespace

WatchedRun RunWatched(const std::wstring& program, const std::wstring& workingFolder,
                      std::chrono::milliseconds allowed) {
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, workingFolder.c_str(),
                      &startup, &process)) {
    throw std::runtime_error("cannot start the program: error " + std::to_string(GetLastError()));
  }
  CloseHandle(process.hThread);

  WatchedRun run;
  Watch watch{process.dwProcessId, {}, &run};
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  for (;;) {
    EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&watch));
    if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, INFINITE);
      break;
    }
  }
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  return run;
}

bool ProcessRuns(const std::wstring& executableName) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list the processes");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = _wcsicmp(entry.szExeFile, executableName.c_str()) == 0;
  }
  CloseHandle(snapshot);
  return found;
}
