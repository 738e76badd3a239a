#include "whole_disk_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace linux_disk {

WholeDiskList::WholeDiskList(SystemFiles files) : files_(std::move(files)) {}

WholeDiskList::~WholeDiskList() {
  if (eventCountFd_ >= 0) ::close(eventCountFd_);
}

// Kept open: each later reading is then one call.
std::optional<std::string> WholeDiskList::EventCount() {
  if (eventCountFd_ < 0) {
    eventCountFd_ = ::open((files_.sysRoot + "/kernel/uevent_seqnum").c_str(), O_RDONLY | O_CLOEXEC);
    if (eventCountFd_ < 0) return std::nullopt;
  }
  std::array<char, 32> count{};
  const ssize_t length = ::pread(eventCountFd_, count.data(), count.size(), 0);
  if (length <= 0) return std::nullopt;
  return std::string(count.data(), static_cast<std::size_t>(length));
}

std::optional<WholeDisk> WholeDiskList::Disk(std::size_t number) {
  const std::lock_guard lock(mutex_);
  // Read before the list, so that an event while it is read shows next time.
  // Without the count the list is read every time.
  std::optional<std::string> count = EventCount();
  if (!listed_ || !count || *count != listedAtEventCount_) {
    disks_ = ListWholeDisks(files_);
    listed_ = count.has_value();
    listedAtEventCount_ = count.value_or("");
  }
  if (number >= disks_.size()) return std::nullopt;
  return disks_[number];
}

WholeDiskList& TheWholeDisks() {
  static WholeDiskList list{SystemFiles{}};
  return list;
}

}  // namespace linux_disk
