#include <windows.h>

#include "start.h"
#include "wide_text.h"

// An unhandled error is shown in a message box titled with the program's
// name; the run ends once the user has closed it.
void ReportUnhandledError(std::string_view message) {
  const std::wstring text = WideFromUtf8(message);
  MessageBoxW(nullptr, text.c_str(), L"HddID", MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}
