#pragma once
// The disk list a start opens its drives from, kept between opens.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk_enumeration.h"

namespace linux_disk {

// The list as it stands when a disk is opened. A start opens its eight
// drives one after the other, so the list is kept and read again only when
// the kernel has announced a device added, removed or changed since: it
// counts those events in kernel/uevent_seqnum. Safe to use from several
// threads.
class WholeDiskList {
 public:
  explicit WholeDiskList(SystemFiles files);
  ~WholeDiskList();
  WholeDiskList(const WholeDiskList&) = delete;
  WholeDiskList& operator=(const WholeDiskList&) = delete;

  // Disk N, counted from 0; none beyond the last.
  std::optional<WholeDisk> Disk(std::size_t number);

 private:
  std::optional<std::string> EventCount();

  SystemFiles files_;
  std::mutex mutex_;
  int eventCountFd_ = -1;
  bool listed_ = false;
  std::string listedAtEventCount_;
  std::vector<WholeDisk> disks_;
};

// The list behind the process's kernel32 calls.
WholeDiskList& TheWholeDisks();

}  // namespace linux_disk
