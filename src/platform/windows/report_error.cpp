// An unhandled error: its message to standard error where there is one, and
// to a message box that closes itself after a minute where someone can see
// it (docs/windows.md, "A failed run", says why).

#include <windows.h>

#include <string>

#include "platform_calls.h"
#include "wide_text.h"

namespace {

// The tests' build of the program sets a few seconds, so that its test of a
// box no one answers need not wait a minute; the program's own build sets
// nothing.
#ifndef HDDID_MESSAGE_BOX_SECONDS
#define HDDID_MESSAGE_BOX_SECONDS 60
#endif
constexpr UINT kBoxTimeoutMs = HDDID_MESSAGE_BOX_SECONDS * 1000;

void WriteToStandardError(const std::wstring& line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(error, &mode)) {
    WriteConsoleW(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  const std::string bytes = Utf8FromWide(line);
  WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Whether the process's window station is the one shown on a screen.
bool SomeoneCanSee() {
  const HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

BOOL CALLBACK AnswerMessageBox(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  if (std::wstring(name) == L"#32770") PostMessageW(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

// A thread timer: the box's own message loop runs it, and it answers the
// box as its OK button would.
void CALLBACK CloseTheBox(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), AnswerMessageBox, 0); }

}  // namespace

void report::ReportUnhandledError(std::string_view message) {
  const std::wstring text = WideFromUtf8(message);
  WriteToStandardError(L"HddID: " + text + L"\r\n");
  if (!SomeoneCanSee()) return;
  const UINT_PTR timer = SetTimer(nullptr, 0, kBoxTimeoutMs, CloseTheBox);
  if (timer == 0) return;  // a box that could not close itself is not shown
  MessageBoxW(nullptr, text.c_str(), L"HddID", MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  KillTimer(nullptr, timer);
}

// An elevated token: an administrator's run as administrator (or with UAC
// off), or the system's own account.
bool report::HasAdministratorRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) && elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

std::string_view report::AdministratorName() { return "administrator"; }
