#pragma once
// The Windows-style last error of the Linux kernel32 layer: every call that
// fails sets it for the calling thread, as kernel32 does.

#include "kernel32.h"

namespace win32 {

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_IO_DEVICE = 1117;

// What GetLastError answers; it and ERROR_ACCESS_DENIED are declared in
// kernel32.h, since the chain reads them too.
void SetLastError(DWORD error);

}  // namespace win32

namespace linux_disk {

// Whether an errno says the call was refused for lack of rights (EACCES,
// EPERM): ERROR_ACCESS_DENIED wherever the layer answers with it.
bool IsLackOfRights(int errnoValue);

// The Windows error closest to an errno value of open(2).
win32::DWORD WindowsErrorFromErrno(int errnoValue);

}  // namespace linux_disk
