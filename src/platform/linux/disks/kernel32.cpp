// The disk layer: the Windows calls of the drive query (GetVersionExA,
// CreateFileA, DeviceIoControl, CloseHandle), answered on Linux as the
// Windows disk driver answers them. \\.\PhysicalDriveN opens the machine's
// N-th whole disk in the order of where it sits in the hardware
// (disk_enumeration, disk_open); its handle (disk_handles) carries the SMART
// control codes, which smart_control translates into ATA commands that only
// the whitelist (ata_command_whitelist) lets through and that travel to the
// disk as SCSI ATA PASS-THROUGH (ata_pass_through) over the kernel's SG_IO
// (sg_ata_executor). Failures set a Windows-style last error (last_error).

#include "kernel32.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "disk_enumeration.h"
#include "disk_handles.h"
#include "disk_open.h"
#include "last_error.h"
#include "sg_ata_executor.h"
#include "smart_control.h"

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

// Each block device's name with the place its /sys/block entry links to.
// Whether a device is a whole disk, and where it sorts, follows from these.
std::string BlockDeviceLinks() {
  std::string links;
  DIR* const block = opendir("/sys/block");
  if (block == nullptr) return links;
  while (const dirent* const entry = readdir(block)) {
    if (entry->d_name[0] == '.' || linux_disk::IsExcludedDiskName(entry->d_name)) continue;
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlinkat(dirfd(block), entry->d_name, target.data(), target.size());
    links.append(entry->d_name).append(1, '\0');
    links.append(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0).append(1, '\n');
  }
  closedir(block);
  return links;
}

// The drive query opens its eight drives one after the other, and reading
// every disk's attributes for each open cost a start more than all its
// ATA commands. The list is read again only when the block devices or their
// places have changed since it was last read.
std::vector<linux_disk::WholeDisk> CurrentWholeDisks() {
  static std::mutex mutex;
  static std::string listedLinks;
  static std::vector<linux_disk::WholeDisk> listed;
  static bool listedOnce = false;
  const std::lock_guard lock(mutex);
  std::string links = BlockDeviceLinks();
  if (!listedOnce || links != listedLinks) {
    listed = linux_disk::ListWholeDisks("/sys");
    listedLinks = std::move(links);
    listedOnce = true;
  }
  return listed;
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

  const std::vector<linux_disk::WholeDisk> disks = CurrentWholeDisks();
  if (*number >= disks.size()) return Failed(ERROR_FILE_NOT_FOUND, InvalidHandleValue());
  linux_disk::DiskOpenResult opened = linux_disk::OpenWholeDisk(disks[*number], desiredAccess, shareMode);
  if (!opened.disk) return Failed(opened.error, InvalidHandleValue());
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
  const linux_disk::AtaExecutor execute = [&disk](const linux_disk::AtaCommand& command,
                                                  std::span<std::uint8_t> dataIn) {
    return linux_disk::ExecuteAtaCommand(disk->fd(), disk->twelveByteCdbAllowed(), command, dataIn);
  };
  const linux_disk::ControlAnswer answer = linux_disk::AnswerSmartControl(ioControlCode, in, out, execute);
  if (!answer.succeeded) return Failed<BOOL>(answer.error, 0);
  *bytesReturned = answer.bytesReturned;
  return 1;
}

BOOL CloseHandle(HANDLE object) {
  if (!linux_disk::TheDiskHandles().Remove(object)) return Failed<BOOL>(ERROR_INVALID_HANDLE, 0);
  return 1;
}

}  // namespace win32
