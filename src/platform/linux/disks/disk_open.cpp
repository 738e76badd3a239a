#include "disk_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace linux_disk {
namespace {

// Must stay lower case: only the path's characters are lowered before the comparison.
constexpr std::string_view kPrefix = "\\\\.\\physicaldrive";
// More digits than any machine has disks, few enough not to overflow.
constexpr std::size_t kMaxDigits = 6;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return p == Lower(t); });
}

constexpr win32::DWORD kGenericAll = 0x10000000;

bool WantsRead(win32::DWORD access) { return (access & (win32::GENERIC_READ | kGenericAll)) != 0; }
bool WantsWrite(win32::DWORD access) { return (access & (win32::GENERIC_WRITE | kGenericAll)) != 0; }

bool IsNode(const struct stat& status, const std::optional<dev_t>& deviceNumber) {
  return S_ISBLK(status.st_mode) && deviceNumber == status.st_rdev;
}

// glibc's fstat asks the kernel for fstatat of an empty path, which costs
// it a path lookup; the plain call looks at the descriptor alone. On x86-64
// the kernel's struct stat is glibc's.
int StatusOf(int fd, struct stat& status) {
#if defined(__x86_64__) && defined(SYS_fstat)
  return static_cast<int>(::syscall(SYS_fstat, fd, &status));
#else
  return ::fstat(fd, &status);
#endif
}

}  // namespace

std::optional<std::size_t> PhysicalDriveNumber(std::string_view path) {
  if (!StartsWithIgnoringCase(path, kPrefix)) return std::nullopt;
  const std::string_view digits = path.substr(kPrefix.size());
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Gives each number one spelling: "0" and "10" pass, "00" and "01" do not.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::size_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<std::size_t>(c - '0');
  return number;
}

int OpenFlagsFor(win32::DWORD /*desiredAccess*/, win32::DWORD shareMode) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if ((shareMode & (win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE)) == 0) flags |= O_EXCL;
  return flags;
}

bool RightsCoverControlCode(win32::DWORD controlCode, bool canRead, bool canWrite) {
  // For 0x0007C088 the shift gives 0x1F and the mask 3, so the handle needs both rights; 0 needs
  // neither.
  const win32::DWORD required = (controlCode >> 14) & 0x3;
  return ((required & 0x1) == 0 || canRead) && ((required & 0x2) == 0 || canWrite);
}

DiskOpenResult OpenWholeDisk(const WholeDisk& disk, win32::DWORD desiredAccess, win32::DWORD shareMode) {
  std::string node = DeviceNodeFor(disk.name);
  const int fd = ::open(node.c_str(), OpenFlagsFor(desiredAccess, shareMode));
  if (fd < 0) return {nullptr, errno, std::move(node)};
  struct stat status {};
  if (StatusOf(fd, status) != 0 || !IsNode(status, disk.deviceNumber)) {
    ::close(fd);
    return {nullptr, ENXIO, std::move(node)};
  }
  const DiskWay way{.behindLibata = IsBehindLibata(disk.position), .sdDisk = IsSdMajor(major(status.st_rdev))};
  return {
      std::make_shared<const OpenDisk>(fd, WantsRead(desiredAccess), WantsWrite(desiredAccess), std::move(node), way),
      0,
      {}};
}

// Documentation/admin-guide/devices.txt: SCSI disk devices, 8, 65-71 and
// 128-135; sd gives every whole disk one of them.
bool IsSdMajor(unsigned major) { return major == 8 || (major >= 65 && major <= 71) || (major >= 128 && major <= 135); }

}  // namespace linux_disk
