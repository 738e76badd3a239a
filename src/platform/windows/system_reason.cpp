/*
 * Asks Windows for its text of an error code, cuts the line end and spaces off its tail, and falls
 * back to the bare number when nothing is left.
 */
#include "system_reason.h"

#include <windows.h>

#include "wide_text.h"

std::string SystemReason(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length != 0 ? std::wstring(text, length) : std::wstring();
  // FormatMessageW allocated this buffer, so it is released here, after its text has been copied.
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ')) {
    reason.pop_back();
  }
  if (reason.empty()) return "error " + std::to_string(error);
  return Utf8FromWide(reason);
}
