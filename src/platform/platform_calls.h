#pragma once
// What a platform must provide: every call the portable code makes, each
// answered in src/platform/<os>/ and chosen at link time (docs/building.md,
// "The seam"). Types only: the constants are protocol/kernel32.h's, since
// <windows.h>, which may come before this header, defines them as macros.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// The Windows calls of the drive query, under their own names and in their
// 8-bit variants: on Windows forwarders to kernel32 (windows/kernel32.cpp),
// on Linux the disk layer (linux/disks/kernel32.cpp).
namespace win32 {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using HANDLE = void*;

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

BOOL GetVersionExA(OSVERSIONINFOA* versionInformation);

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);

BOOL CloseHandle(HANDLE object);

// The error of the calling thread's last failed call.
DWORD GetLastError();

}  // namespace win32

namespace drive_identification {

// A failed call as a person reads it: the device it went to and the
// system's own words for why it failed.
struct CallFailure {
  std::string device;  // "/dev/vda" on Linux, the path itself on Windows
  std::string reason;  // strerror's text of the errno, or FormatMessage's
  friend bool operator==(const CallFailure&, const CallFailure&) = default;
};

// Asked right after a failed call on the device the path names, as
// GetLastError is (linux/disks/last_error.cpp, windows/kernel32.cpp).
CallFailure DescribeLastFailure(const char* path);

}  // namespace drive_identification

// The system's ANSI code page, between the 8-bit text of drives and of the
// ID file and the program's wide (UTF-16) text (<os>/ansi_code_page.cpp):
// Windows' own, and on Linux, which has none, ISO-8859-1, which maps every
// byte to one character and back. Every byte counts: NUL and control bytes
// become characters like any other; characters the code page cannot hold
// become '?'.
std::u16string AnsiToWide(std::span<const std::uint8_t> bytes);
std::string WideToAnsi(std::u16string_view text);

namespace report {

// The folder that holds the running program (report/program_folder.h). What
// an open one holds, ProgramFolder::Opened, is each platform's own, defined
// beside OpenProgramFolder.
class ProgramFolder;

// Opens the folder that holds the program's executable, once per run; the
// start calls it before any drive is queried, so every later step goes to
// the folder the program started from. On Linux the folder must hold the
// running program itself; on Windows what killed starts left beside the ID
// file is put right there and then, before anything else is done to it.
// Throws IdFileError (linux/id_file/open_program_folder.cpp,
// windows/open_program_folder.cpp).
ProgramFolder OpenProgramFolder();

// Opens a folder as OpenProgramFolder opens the program's (on Windows
// putting right what killed starts left), without asking whether the
// program is in it: the ID file may then be written there, as the tests
// write it in folders of their own. Throws IdFileError.
ProgramFolder OpenFolder(const std::filesystem::path& path);

// Replaces the file of this name (UTF-8) in the folder with exactly these
// bytes, so that a failure at any point leaves the previous file as it was.
// Throws IdFileError (linux/id_file/replace_file.cpp,
// windows/replace_file.cpp).
void ReplaceFileContents(const ProgramFolder& folder, std::string_view name, std::string_view bytes);

// Tells the user that the run ended on an error, the way the platform
// reports an unhandled one. The message is UTF-8 (<os>/report_error.cpp).
void ReportUnhandledError(std::string_view message);

// Whether the run has the rights that reading a drive takes (root on Linux,
// an elevated administrator on Windows), so that a refused drive is put
// down to their lack only where they lack (<os>/report_error.cpp).
bool HasAdministratorRights();

// Who holds those rights, as the platform's users call them: "root",
// "administrator".
std::string_view AdministratorName();

}  // namespace report
