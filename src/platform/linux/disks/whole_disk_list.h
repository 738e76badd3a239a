#pragma once
// The disk list a start opens its drives from, kept between opens.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "disk_enumeration.h"

namespace linux_disk {

// The list as it stands when a sweep of the drives begins: read at a
// sweep's first open, and again when a drive is opened whose number is not
// above the last one opened (docs/linux-disks.md says why). Thread-safe.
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
