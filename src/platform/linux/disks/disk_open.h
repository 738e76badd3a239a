#pragma once
// Opening a whole disk the way CreateFileA opens \\.\PhysicalDriveN: the
// device name that names it, and the open itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "disk_enumeration.h"
#include "disk_handles.h"
#include "kernel32.h"

namespace linux_disk {

// N of "\\.\PhysicalDriveN", the name matched without regard to case as the
// object manager does, N in plain decimal. None for any other path.
std::optional<std::size_t> PhysicalDriveNumber(std::string_view path);

// open(2) flags for a CreateFileA access mask and share mode: always for
// reading alone (docs/linux-disks.md says why), exclusive where nothing is
// shared.
int OpenFlagsFor(win32::DWORD desiredAccess, win32::DWORD shareMode);

// Whether the rights of a handle cover a control code: its bits 14-15 name
// the access the caller must hold (read 1, write 2), as on Windows.
bool RightsCoverControlCode(win32::DWORD controlCode, bool canRead, bool canWrite);

struct DiskOpenResult {
  std::shared_ptr<const OpenDisk> disk;  // null when the open failed
  int openErrno = 0;                     // why it failed
  std::string node;                      // the node whose open failed
};

// Opens the disk's node and checks it is the block device sysfs names, so
// that nothing but that disk is ever opened: a node that is something else
// fails as ENXIO, no such device.
DiskOpenResult OpenWholeDisk(const WholeDisk& disk, win32::DWORD desiredAccess, win32::DWORD shareMode);

// Whether a block device's major is one of sd's (SCSI disk devices).
bool IsSdMajor(unsigned major);

}  // namespace linux_disk
