// The chain's kernel32 calls, forwarded to kernel32 and the real disk driver.
//
// The chain's declarations come first: <windows.h> defines GENERIC_READ,
// OPEN_EXISTING, SMART_GET_VERSION, ERROR_ACCESS_DENIED and the rest as
// macros, which would otherwise rewrite the constants of namespace win32.

#include "kernel32.h"

// Taken before the macro hides it, to be checked against the system's value.
constexpr win32::DWORD kChainAccessDenied = win32::ERROR_ACCESS_DENIED;

// clang-format off
#include <windows.h>
// clang-format on

#include <cstddef>

static_assert(sizeof(win32::OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA));
static_assert(offsetof(win32::OSVERSIONINFOA, szCSDVersion) == offsetof(::OSVERSIONINFOA, szCSDVersion));
static_assert(sizeof(win32::DWORD) == sizeof(::DWORD) && sizeof(win32::BOOL) == sizeof(::BOOL));
static_assert(kChainAccessDenied == ERROR_ACCESS_DENIED);

namespace win32 {

BOOL GetVersionExA(OSVERSIONINFOA* versionInformation) {
  return ::GetVersionExA(reinterpret_cast<::OSVERSIONINFOA*>(versionInformation));
}

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileA(fileName, desiredAccess, shareMode, static_cast<::SECURITY_ATTRIBUTES*>(securityAttributes),
                       creationDisposition, flagsAndAttributes, templateFile);
}

// The count of bytes returned goes through a DWORD of kernel32's own type,
// which has the same size as ours but is a different C++ type.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped) {
  ::DWORD returned = bytesReturned != nullptr ? *bytesReturned : 0;
  const BOOL result =
      ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                        bytesReturned != nullptr ? &returned : nullptr, static_cast<::OVERLAPPED*>(overlapped));
  if (bytesReturned != nullptr) *bytesReturned = static_cast<DWORD>(returned);
  return result;
}

BOOL CloseHandle(HANDLE object) { return ::CloseHandle(object); }

DWORD GetLastError() { return ::GetLastError(); }

}  // namespace win32
