#pragma once
// The Windows-style last error of the Linux kernel32 layer: every call that
// fails sets it for the calling thread, as kernel32 does, and keeps beside
// it the errno and the device node of a failure the system gave, for
// DescribeLastFailure (platform_calls.h).

#include <string>

#include "kernel32.h"

namespace win32 {

// A failure of the layer's own, with no errno behind it.
void SetLastError(DWORD error);

}  // namespace win32

namespace linux_disk {

// The Windows error closest to an errno value: the one table the layer makes
// its errors from.
win32::DWORD WindowsErrorFromErrno(int errnoValue);

// A failure the system gave with this errno on this device node; error is
// the Windows error the call answers with.
void SetLastSystemError(win32::DWORD error, int errnoValue, std::string node);

}  // namespace linux_disk
