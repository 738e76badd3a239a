#pragma once
// The Windows-style last error of the Linux kernel32 layer: every call that
// fails sets it for the calling thread, as kernel32 does.

#include "kernel32.h"

namespace win32 {

// What GetLastError answers (platform_calls.h); the error numbers are
// kernel32.h's.
void SetLastError(DWORD error);

}  // namespace win32

namespace linux_disk {

// The Windows error closest to an errno value: the one table the layer makes
// its errors from.
win32::DWORD WindowsErrorFromErrno(int errnoValue);

}  // namespace linux_disk
