#include "watched_run.h"

#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

// The system's class for dialog boxes, so other standard dialogs match it as well as message
// boxes.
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
  // The timeout and the abort flag keep a hung window from stalling the polling loop, and with it
  // the deadline check.
  constexpr UINT kFlags = SMTO_ABORTIFHUNG | SMTO_BLOCK;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, kFlags, 1000, &length)) return {};
  // WM_GETTEXT counts the terminating null in the size it is given but not in its result: for five
  // characters the buffer holds six, and the resize below cuts it back to five.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), kFlags, 1000,
                           &copied)) {
    return {};
  }
  text.resize(copied);
  return text;
}

// State carried through EnumWindows from one pass to the next; `run` points at the caller's
// result, which must outlive it.
struct Watch {
  DWORD processId;
  std::set<HWND> seen;
  WatchedRun* run;
  bool answer;
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM context) {
  auto& watch = *reinterpret_cast<Watch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // A window still hidden is not put in `seen`, so a later pass records it once it becomes
  // visible. TRUE keeps the enumeration going.
  if (owner != watch.processId || !IsWindowVisible(window) || watch.seen.count(window) != 0) return TRUE;
  watch.seen.insert(window);
  ShownWindow shown{ClassOf(window), TextOf(window), {}};
  if (shown.className == kMessageBoxClass) {
    if (const HWND message = GetDlgItem(window, kMessageBoxTextId)) shown.text = TextOf(message);
    // Posted, not sent, so the watcher does not wait for the box to handle it.
    if (watch.answer) PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  watch.run->windows.push_back(shown);
  return TRUE;
}

// A window station that is not the visible one, with a desktop in it.
class UnseenWindowStation {
 public:
  UnseenWindowStation() {
    const std::wstring name = L"HddIDTest" + std::to_wstring(GetCurrentProcessId());
    station_ = CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
    if (station_ == nullptr) throw std::runtime_error("cannot create a window station");
    // CreateDesktopW makes the desktop in the calling process's window station, so the process
    // moves to the new station for that call and then returns to its own.
    const HWINSTA own = GetProcessWindowStation();
    SetProcessWindowStation(station_);
    desktop_ = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    SetProcessWindowStation(own);
    if (desktop_ == nullptr) throw std::runtime_error("cannot create a desktop");
    path_ = name + L"\\Default";
  }
  ~UnseenWindowStation() {
    CloseDesktop(desktop_);
    CloseWindowStation(station_);
  }
  UnseenWindowStation(const UnseenWindowStation&) = delete;
  UnseenWindowStation& operator=(const UnseenWindowStation&) = delete;
  wchar_t* Desktop() { return path_.data(); }

 private:
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
  std::wstring path_;
};

// Reads until the pipe breaks, which happens only once every write handle to it is closed.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) bytes.append(buffer, got);
  return bytes;
}

}  // namespace

WatchedRun RunWatched(const std::wstring& program, const std::wstring& workingFolder, const RunSetting& setting) {
  std::wstring commandLine = L"\"" + program + L"\"";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE errorRead = nullptr;
  HANDLE errorWrite = nullptr;
  if (!CreatePipe(&errorRead, &errorWrite, &inherited, 0)) throw std::runtime_error("cannot make a pipe");
  SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = errorWrite;
  std::optional<UnseenWindowStation> unseen;
  if (setting.unseenWindowStation) startup.lpDesktop = unseen.emplace().Desktop();
  PROCESS_INFORMATION process{};
  BOOL started = FALSE;
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR (seen once
  // a file had just been copied to the program's name); a later try works.
  for (int tries = 0; tries < 5; ++tries) {
    started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             workingFolder.c_str(), &startup, &process);
    if (started || GetLastError() != ERROR_INTERNAL_ERROR) break;
    Sleep(100);
  }
  CloseHandle(errorWrite);
  if (!started) {
    CloseHandle(errorRead);
    throw std::runtime_error("cannot start the program: error " + std::to_string(GetLastError()));
  }
  CloseHandle(process.hThread);

  WatchedRun run;
  Watch watch{process.dwProcessId, {}, &run, setting.answerMessageBoxes};
  const auto deadline = std::chrono::steady_clock::now() + setting.allowed;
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
  run.standardError = ReadAll(errorRead);
  CloseHandle(errorRead);
  return run;
}

bool ProcessRuns(const std::wstring& program) {
  // Without a separator, find_last_of gives npos, and adding 1 wraps to 0, so the whole string is
  // kept.
  const std::wstring executableName = program.substr(program.find_last_of(L"\\/") + 1);
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list the processes");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, executableName.c_str()) != 0) continue;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // One that cannot be asked is taken to be this one.
    if (process == nullptr) {
      found = true;
      continue;
    }
    wchar_t image[MAX_PATH * 4] = {};
    DWORD length = static_cast<DWORD>(std::size(image));
    // The snapshot gives only the file name, so the full path decides, ignoring case: a namesake
    // in another folder does not count. A failed query counts as a match.
    found = !QueryFullProcessImageNameW(process, 0, image, &length) ||
            CompareStringOrdinal(image, static_cast<int>(length), program.c_str(), static_cast<int>(program.size()),
                                 TRUE) == CSTR_EQUAL;
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}
