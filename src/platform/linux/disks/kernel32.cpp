// The Windows calls of the drive query answered on Linux as the Windows disk
// driver answers them (docs/linux-disks.md tells the way to the disks).

#include "kernel32.h"

#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "disk_enumeration.h"
#include "disk_handles.h"
#include "disk_open.h"
#include "last_error.h"
#include "scsi_disk.h"
#include "sg_io.h"
#include "smart_control.h"
#include "whole_disk_list.h"

namespace win32 {
namespace {

// OSVERSIONINFOEXA adds service pack, suite and product type fields.
constexpr DWORD kVersionInfoExSize = 156;
constexpr std::uint8_t kProductTypeWorkstation = 1;

template <typename T>
T Failed(DWORD error, T value) {
  SetLastError(error);
  return value;
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr) return Failed<BOOL>(ERROR_INVALID_PARAMETER, 0);
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != kVersionInfoExSize) return Failed<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (size == kVersionInfoExSize) {
    // The caller's structure is the larger one: no service pack, no suite.
    auto* extra = reinterpret_cast<std::uint8_t*>(info) + sizeof(OSVERSIONINFOA);
    std::memset(extra, 0, kVersionInfoExSize - sizeof(OSVERSIONINFOA));
    extra[6] = kProductTypeWorkstation;
  }
  return 1;
}

HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void*, DWORD creationDisposition, DWORD,
                   HANDLE) {
  if (fileName == nullptr) return Failed(ERROR_INVALID_PARAMETER, InvalidHandleValue());
  // Only disks open here; the older family's \\.\SMARTVSD does not exist.
  const std::optional<std::size_t> number = linux_disk::PhysicalDriveNumber(fileName);
  if (!number) return Failed(ERROR_FILE_NOT_FOUND, InvalidHandleValue());
  if (creationDisposition != OPEN_EXISTING) return Failed(ERROR_INVALID_PARAMETER, InvalidHandleValue());

  std::optional<linux_disk::WholeDisk> disk = linux_disk::TheWholeDisks().Disk(*number);
  if (!disk) return Failed(ERROR_FILE_NOT_FOUND, InvalidHandleValue());
  linux_disk::DiskOpenResult opened = linux_disk::OpenWholeDisk(*disk, desiredAccess, shareMode);
  if (!opened.disk) {
    linux_disk::SetLastSystemError(linux_disk::WindowsErrorFromErrno(opened.openErrno), opened.openErrno,
                                   std::move(opened.node));
    return InvalidHandleValue();
  }
  return linux_disk::TheDiskHandles().Add(std::move(opened.disk));
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize, void* outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped) {
  const std::shared_ptr<const linux_disk::OpenDisk> disk = linux_disk::TheDiskHandles().Find(device);
  if (!disk) return Failed<BOOL>(ERROR_INVALID_HANDLE, 0);
  // Handles open without overlapped I/O, so every call completes here and
  // must say how much it returned.
  if (overlapped != nullptr || bytesReturned == nullptr) return Failed<BOOL>(ERROR_INVALID_PARAMETER, 0);
  *bytesReturned = 0;
  if ((inBuffer == nullptr && inBufferSize != 0) || (outBuffer == nullptr && outBufferSize != 0)) {
    return Failed<BOOL>(ERROR_INVALID_PARAMETER, 0);
  }
  if (!linux_disk::RightsCoverControlCode(ioControlCode, disk->canRead(), disk->canWrite())) {
    return Failed<BOOL>(ERROR_ACCESS_DENIED, 0);
  }

  const std::span<const std::uint8_t> in(static_cast<const std::uint8_t*>(inBuffer), inBufferSize);
  const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(outBuffer), outBufferSize);
  linux_disk::SgIoTransport transport(disk->fd());
  linux_disk::ScsiDisk commands(transport, disk->access(), disk->way());
  const linux_disk::ControlAnswer answer = linux_disk::AnswerSmartControl(ioControlCode, in, out, commands);
  if (!answer.succeeded) {
    if (answer.systemError == 0) return Failed<BOOL>(answer.error, 0);
    linux_disk::SetLastSystemError(answer.error, answer.systemError, disk->node());
    return 0;
  }
  *bytesReturned = answer.bytesReturned;
  return 1;
}

BOOL CloseHandle(HANDLE object) {
  if (!linux_disk::TheDiskHandles().Remove(object)) return Failed<BOOL>(ERROR_INVALID_HANDLE, 0);
  return 1;
}

}  // namespace win32
