#pragma once
// A simulated Windows SMART disk driver behind the chain's kernel32 calls.
// Tests tell it which platform family it runs on and how each drive behaves;
// it records every call with its arguments and the exact bytes that cross it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "identify_decoding.h"
#include "kernel32.h"

namespace simulated {

// Where a drive's query stops.
enum class FailsAt { Nothing, Open, VersionProbe, Enable, Identify };

struct Drive {
  FailsAt failsAt = FailsAt::Nothing;
  win32::DWORD error = win32::ERROR_GEN_FAILURE;  // the last error its failing call leaves
  drive_identification::IdentifyAnswer answer{};  // what the identify request writes back
  std::uint32_t identifyBytesWritten = 528;       // how much of it reaches the caller's buffer
};

struct Version {
  win32::BOOL result = 1;
  win32::DWORD major = 10;
  win32::DWORD platformId = win32::VER_PLATFORM_WIN32_NT;
};
inline constexpr Version kWindows10{1, 10, 2};
inline constexpr Version kWindowsNt4{1, 4, 2};
inline constexpr Version kWindowsNt351{1, 3, 2};
inline constexpr Version kWindows98{1, 4, 1};

struct Call {
  std::string function;
  // CreateFileA
  std::string path;
  win32::DWORD access = 0, share = 0, disposition = 0, flags = 0;
  bool securityAttributesNull = true, templateNull = true;
  // DeviceIoControl and CloseHandle
  win32::HANDLE handle = nullptr;
  win32::DWORD code = 0;
  bool inBufferNull = true;
  std::vector<std::uint8_t> in;  // the input buffer's bytes, inBufferSize of them
  win32::DWORD inSize = 0, outSize = 0;
  std::vector<std::uint8_t> outBefore;  // the output buffer as the caller handed it over
  bool bytesReturnedGiven = false, overlappedNull = true;
  // GetVersionExA
  win32::DWORD versionInfoSize = 0;
  // What the call answered
  win32::BOOL result = 0;
  win32::HANDLE returnedHandle = nullptr;
};

class Driver {
 public:
  // Forgets every drive, call and handle; NT family, no drives.
  void Reset();

  void SetVersion(Version version) { version_ = version; }
  // Drive n behind \\.\PhysicalDriveN (NT family) or behind \\.\SMARTVSD's drive number.
  void SetDrive(int number, Drive drive) { drives_[number] = drive; }
  // Whether the older family's single SMART device exists and answers the version probe.
  void SetSmartVsd(bool present, bool answersVersion = true) {
    smartVsdPresent_ = present;
    smartVsdAnswersVersion_ = answersVersion;
  }

  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<Call> CallsTo(const std::string& function) const;
  int OpenHandles() const { return static_cast<int>(open_.size()); }

  // The kernel32 calls, as the chain reaches them.
  win32::BOOL GetVersionExA(win32::OSVERSIONINFOA* info);
  win32::HANDLE CreateFileA(const char* path, win32::DWORD access, win32::DWORD share, void* security,
                            win32::DWORD disposition, win32::DWORD flags, win32::HANDLE templateFile);
  win32::BOOL DeviceIoControl(win32::HANDLE device, win32::DWORD code, void* in, win32::DWORD inSize, void* out,
                              win32::DWORD outSize, win32::DWORD* returned, void* overlapped);
  win32::BOOL CloseHandle(win32::HANDLE handle);
  // Set by a failing call only, as kernel32's calls do; DescribeLastFailure
  // gives the path and "simulated error N".
  win32::DWORD GetLastError() const { return lastError_; }

 private:
  struct OpenDevice {
    bool smartVsd = false;
    int physicalDrive = -1;
  };
  const Drive* DriveFor(const OpenDevice& device, const Call& call) const;
  win32::BOOL Answer(const OpenDevice& device, Call& call, void* out, win32::DWORD* returned);
  // A failed call: leaves its error and answers 0.
  win32::BOOL Failed(win32::DWORD error) {
    lastError_ = error;
    return 0;
  }

  Version version_ = kWindows10;
  std::map<int, Drive> drives_;
  bool smartVsdPresent_ = true;
  bool smartVsdAnswersVersion_ = true;
  std::vector<Call> calls_;
  std::map<win32::HANDLE, OpenDevice> open_;
  std::uintptr_t nextHandle_ = 0x1000;
  win32::DWORD lastError_ = 0;
};

// The one driver every kernel32 call of the test program reaches.
Driver& TheDriver();

// An identify answer of a drive with these texts, laid out as a drive sends
// them: two characters per 16-bit word, the first in the high byte, padded
// with spaces. Texts longer than the field are cut.
drive_identification::IdentifyAnswer IdentifyAnswerFor(const std::string& model, const std::string& serial);

}  // namespace simulated
