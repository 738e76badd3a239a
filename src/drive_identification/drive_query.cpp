#include "drive_query.h"

#include <array>
#include <string>
#include <utility>

#include "ata_commands.h"
#include "smart_interface.h"
#include "smart_requests.h"

namespace drive_identification {

namespace {

// GETVERSIONINPARAMS, the answer to SMART_GET_VERSION; its contents are not read.
using VersionAnswer = std::array<std::uint8_t, win32::kVersionAnswerSize>;

// The drive number travels in one byte of the command blocks and is written
// without a sign into the device path, so only 0 to 255 name a drive.
bool IsDriveNumber(std::int32_t drive) { return drive >= 0 && drive <= 255; }

std::string DevicePath(std::int32_t drive, bool ntFamily) {
  return ntFamily ? "\\\\.\\PhysicalDrive" + std::to_string(drive) : "\\\\.\\SMARTVSD";
}

// Read right after the call that failed: the close that follows may set
// its own last error.
std::optional<CallFailure> RefusalOfLastCall(const std::string& path) {
  if (win32::GetLastError() != win32::ERROR_ACCESS_DENIED) return std::nullopt;
  return DescribeLastFailure(path.c_str());
}

}  // namespace

bool IsNtFamily() {
  win32::OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (win32::GetVersionExA(&info) != 1) return false;
  return info.dwMajorVersion >= 4 && info.dwPlatformId == win32::VER_PLATFORM_WIN32_NT;
}

win32::HANDLE OpenDriveDevice(std::int32_t drive, bool ntFamily) {
  const std::string path = DevicePath(drive, ntFamily);
  if (ntFamily) {
    return win32::CreateFileA(path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
                              win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE, nullptr, win32::OPEN_EXISTING, 0,
                              nullptr);
  }
  return win32::CreateFileA(path.c_str(), 0, 0, nullptr, win32::CREATE_NEW, 0, nullptr);
}

bool ProbeDriverVersion(win32::HANDLE device) {
  VersionAnswer answer{};
  win32::DWORD returned = 0;
  return win32::DeviceIoControl(device, win32::SMART_GET_VERSION, nullptr, 0, answer.data(), answer.size(), &returned,
                                nullptr) != 0;
}

}  // namespace drive_identification

drive_identification::DriveRecord QueryDrive(std::int32_t drive) {
  std::optional<drive_identification::CallFailure> refusal;
  return QueryDrive(drive, refusal);
}

drive_identification::DriveRecord QueryDrive(std::int32_t drive,
                                             std::optional<drive_identification::CallFailure>& refusal) {
  using namespace drive_identification;
  refusal.reset();
  DriveRecord result;
  if (!IsDriveNumber(drive)) return result;

  const bool ntFamily = IsNtFamily();
  const win32::HANDLE device = OpenDriveDevice(drive, ntFamily);
  if (device == win32::InvalidHandleValue()) {
    refusal = RefusalOfLastCall(DevicePath(drive, ntFamily));
    return result;
  }

  DriveRecord working;
  working.kind = DriveKind::Identified;
  if (ProbeDriverVersion(device) && SendSmartEnable(device, drive, ntFamily) &&
      ReadIdentifyData(device, ata::kIdentifyDevice, drive, ntFamily, working)) {
    result = std::move(working);
  } else {
    refusal = RefusalOfLastCall(DevicePath(drive, ntFamily));
  }
  win32::CloseHandle(device);
  return result;
}
