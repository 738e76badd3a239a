// The chain's kernel32 calls, forwarded to kernel32 and the real disk driver.
//
// The chain's declarations come first: <windows.h> defines GENERIC_READ,
// OPEN_EXISTING, SMART_GET_VERSION, ERROR_ACCESS_DENIED and the rest as
// macros, which would otherwise rewrite the constants of namespace win32.

#include "kernel32.h"

#include <algorithm>
#include <cstddef>

// Every constant of kernel32.h, to be checked against the system's value of
// the same name: taken here before the macros hide them, there after.
// clang-format off
#define HDDID_KERNEL32_CONSTANTS(X)                                                                     \
  X(VER_PLATFORM_WIN32_NT)                                                                              \
  X(GENERIC_READ) X(GENERIC_WRITE) X(FILE_SHARE_READ) X(FILE_SHARE_WRITE)                              \
  X(CREATE_NEW) X(OPEN_EXISTING)                                                                        \
  X(SMART_GET_VERSION) X(SMART_SEND_DRIVE_COMMAND) X(SMART_RCV_DRIVE_DATA)                              \
  X(ERROR_SUCCESS) X(ERROR_INVALID_FUNCTION) X(ERROR_FILE_NOT_FOUND) X(ERROR_ACCESS_DENIED)             \
  X(ERROR_INVALID_HANDLE) X(ERROR_NOT_ENOUGH_MEMORY) X(ERROR_WRITE_PROTECT) X(ERROR_GEN_FAILURE)        \
  X(ERROR_SHARING_VIOLATION) X(ERROR_NOT_SUPPORTED) X(ERROR_INVALID_PARAMETER) X(ERROR_SEM_TIMEOUT)     \
  X(ERROR_INSUFFICIENT_BUFFER) X(ERROR_IO_DEVICE)
// clang-format on
#define HDDID_CHAIN_VALUE(name) win32::name,
constexpr win32::DWORD kChainValues[] = {HDDID_KERNEL32_CONSTANTS(HDDID_CHAIN_VALUE)};

// clang-format off
#include <windows.h>
// clang-format on

#include "system_reason.h"

#define HDDID_SYSTEM_VALUE(name) static_cast<win32::DWORD>(name),
constexpr win32::DWORD kSystemValues[] = {HDDID_KERNEL32_CONSTANTS(HDDID_SYSTEM_VALUE)};
static_assert(std::ranges::equal(kChainValues, kSystemValues));

static_assert(sizeof(win32::OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA));
static_assert(offsetof(win32::OSVERSIONINFOA, szCSDVersion) == offsetof(::OSVERSIONINFOA, szCSDVersion));
static_assert(sizeof(win32::DWORD) == sizeof(::DWORD) && sizeof(win32::BOOL) == sizeof(::BOOL));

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

// The system's own words for the last error, as FormatMessage gives them.
drive_identification::CallFailure drive_identification::DescribeLastFailure(const char* path) {
  return {path != nullptr ? path : "", SystemReason(::GetLastError())};
}
