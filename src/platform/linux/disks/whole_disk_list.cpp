/*
 * Serves disks by number from one cached list, reading and replacing it under a lock.
 */
#include "whole_disk_list.h"

#include <utility>

namespace linux_disk {

WholeDiskList::WholeDiskList(SystemFiles files) : files_(std::move(files)) {}

std::optional<WholeDisk> WholeDiskList::Disk(std::size_t number) {
  const std::lock_guard lock(mutex_);
  if (!lastOpened_ || number <= *lastOpened_) disks_ = ListWholeDisks(files_);
  // Kept even past the end: after 9 on two disks, 1 rereads.
  lastOpened_ = number;
  if (number >= disks_.size()) return std::nullopt;
  return disks_[number];
}

WholeDiskList& TheWholeDisks() {
  static WholeDiskList list{SystemFiles{}};
  return list;
}

}  // namespace linux_disk
