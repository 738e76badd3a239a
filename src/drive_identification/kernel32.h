#pragma once
// The constants of the Windows calls the drive identification chain makes,
// declared once and in the chain's own namespace; the calls themselves and
// their types are the platform's seam (platform_calls.h).
//
// Windows sources include this before <windows.h>, which defines the same
// names as macros.

#include <cstdint>

#include "platform_calls.h"

namespace win32 {

// The value CreateFileA returns when the open fails: the handle -1.
inline HANDLE InvalidHandleValue() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD OPEN_EXISTING = 3;

// GetLastError's answer after a call refused for lack of rights: an open of
// a drive without administrator rights, or on Linux a disk or a command
// that needs root.
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;

// Control codes of the disk driver's SMART interface.
inline constexpr DWORD SMART_GET_VERSION = 0x00074080;
inline constexpr DWORD SMART_SEND_DRIVE_COMMAND = 0x0007C084;
inline constexpr DWORD SMART_RCV_DRIVE_DATA = 0x0007C088;

}  // namespace win32
