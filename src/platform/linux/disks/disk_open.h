#pragma once
// Opening a whole disk the way CreateFileA opens \\.\PhysicalDriveN: the
// device name that names it, and the open itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "disk_enumeration.h"
#include "disk_handles.h"
#include "kernel32.h"

namespace linux_disk {

// N of "\\.\PhysicalDriveN", the name matched without regard to case as the
// object manager does, N in plain decimal. None for any other path.
std::optional<std::size_t> PhysicalDriveNumber(std::string_view path);

// open(2) flags for a CreateFileA access mask and share mode. The
// descriptor carries control requests alone, never a read or a write of
// the disk, and SG_IO takes any command from a holder of CAP_SYS_RAWIO and
// no pass-through command from anyone else, whatever the open mode: so it
// is opened for reading whatever rights the handle is given (they are kept
// with the handle): closing a disk opened for writing makes udev, which
// watches every disk for that, probe it again, reading it and sending it
// SCSI commands after every start. A share mode that lets others neither
// read nor write becomes an exclusive open.
int OpenFlagsFor(win32::DWORD desiredAccess, win32::DWORD shareMode);

// Whether the rights of a handle cover a control code: its bits 14-15 name
// the access the caller must hold (read 1, write 2), as on Windows.
bool RightsCoverControlCode(win32::DWORD controlCode, bool canRead, bool canWrite);

struct DiskOpenResult {
  std::shared_ptr<const OpenDisk> disk;  // null when the open failed
  int openErrno = 0;                     // why it failed
};

// Opens the disk's node and checks it is the block device sysfs names, so
// that nothing but that disk is ever opened: a node that is something else
// fails as ENXIO, no such device. The open disk keeps the disk's position.
DiskOpenResult OpenWholeDisk(WholeDisk disk, win32::DWORD desiredAccess, win32::DWORD shareMode);

// Whether ATA PASS-THROUGH (12) may go to the disk: its opcode, A1h, means
// BLANK to an optical drive, so only a SCSI disk or RBC device takes it.
bool TwelveByteCdbAllowed(std::string_view sysRoot, const OpenDisk& disk);

}  // namespace linux_disk
