#pragma once
// The disk list a start opens its drives from, kept between opens.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "disk_enumeration.h"

namespace linux_disk {

// The list as it stands when a sweep of the drives begins. A start opens
// drives 0 to 7 once each, in order, within milliseconds, so the list read
// at the first open holds for the rest of that sweep and costs the later
// opens no call at all. Opening a drive whose number is not above the last
// one opened begins a new sweep and reads the list again: the window's
// later listings see the disks added or removed since. Within a sweep a
// disk that went away fails to open (its node is gone or is no longer the
// disk listed, disk_open.h), and one that came shows at the next sweep.
// Safe to use from several threads.
class WholeDiskList {
 public:
  explicit WholeDiskList(SystemFiles files);

  // Disk N, counted from 0; none beyond the last.
  std::optional<WholeDisk> Disk(std::size_t number);

 private:
  SystemFiles files_;
  std::mutex mutex_;
  std::optional<std::size_t> lastOpened_;
  std::vector<WholeDisk> disks_;
};

// The list behind the process's kernel32 calls.
WholeDiskList& TheWholeDisks();

}  // namespace linux_disk
