#pragma once
// The machine's whole disks, as \\.\PhysicalDriveN numbers them: the entries
// of /sys/block that are backed by hardware, in the order of where that
// hardware sits.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_disk {

struct WholeDisk {
  std::string name;      // the kernel's name, "sda"
  std::string position;  // its place under /sys/devices, "pci0000:00/0000:00:1f.2/ata1/..."
  // Its device number, as /proc/partitions or sysfs's "major:minor" gives
  // it; none where sysfs gives one not in that form, which no node matches.
  std::optional<dev_t> deviceNumber;
};

// Where the kernel tells of its block devices: /sys and /proc/partitions on
// a running system, a scratch copy in tests.
struct SystemFiles {
  std::string sysRoot = "/sys";
  std::string partitions = "/proc/partitions";
};

// "major:minor" as sysfs writes a device number; none for any other text.
std::optional<dev_t> ParseDeviceNumber(std::string_view text);

// Names of block devices that are never disks here, whatever sysfs says:
// loop, ram, zram, device-mapper, md, nbd, floppy and optical devices.
bool IsExcludedDiskName(std::string_view name);

// The order of the program's drives, which the fleet's collection pairs
// each host's disks by (deploy/ansible/plugins/module_utils/disks.py follows
// it byte for byte): two positions compared path component by component,
// PCI addresses by their fixed-width hexadecimal text, any other component
// with its runs of decimal digits compared by value and its other bytes as
// chars (signed on x86), so ata2 comes before ata10; where one runs out, it
// comes first. Less than 0 when a comes first, 0 when neither does.
int ComparePositions(std::string_view a, std::string_view b);

// The whole disks, sorted by position, the name breaking ties. A block
// device counts when it has a hardware position (its /sys/block entry links
// into devices/, not devices/virtual), is not hidden, is not an optical
// (SCSI type 5) device, has a device number (in /proc/partitions or its dev
// attribute) and its name is not excluded.
std::vector<WholeDisk> ListWholeDisks(const SystemFiles& files);

// Whether the disk at a position sits under a libata port: a component of
// its place is the port, "ata" and its number.
bool IsBehindLibata(std::string_view position);

// The SCSI peripheral device type of the SCSI device the disk at a position
// hangs from; -1 for a disk outside the SCSI layer.
int ScsiTypeOf(std::string_view sysRoot, std::string_view position);

// The device node of a disk: /dev/NAME, where sysfs writes '/' in a name as '!'.
std::string DeviceNodeFor(std::string_view name);

}  // namespace linux_disk
