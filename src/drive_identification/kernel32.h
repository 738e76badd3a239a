#pragma once
// The Windows calls the drive identification chain makes, with the types and
// constants it needs, declared once and in the chain's own namespace.
//
// The chain is compiled the same on every platform. Which code answers these
// calls is chosen at link time: on Windows a thin forwarder to kernel32, on
// Linux a layer over the kernel's SCSI generic pass-through, and in the tests
// a simulated SMART driver that records every byte crossing it.

#include <cstdint>

namespace win32 {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using HANDLE = void*;

// The value CreateFileA returns when the open fails: the handle -1.
inline HANDLE InvalidHandleValue() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

// OSVERSIONINFOA, as GetVersionExA fills it (148 bytes).
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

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

BOOL GetVersionExA(OSVERSIONINFOA* versionInformation);

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);

BOOL CloseHandle(HANDLE object);

// The error of the calling thread's last failed call.
DWORD GetLastError();

}  // namespace win32
