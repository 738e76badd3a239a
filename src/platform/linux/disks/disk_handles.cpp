#include "disk_handles.h"

#include <unistd.h>

#include <utility>

namespace linux_disk {
namespace {

std::uintptr_t KeyOf(win32::HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

OpenDisk::OpenDisk(int fd, bool canRead, bool canWrite, std::string node, DiskWay way)
    : fd_(fd), canRead_(canRead), canWrite_(canWrite), node_(std::move(node)), way_(way) {}

OpenDisk::~OpenDisk() {
  if (fd_ >= 0) ::close(fd_);
}

win32::HANDLE DiskHandleTable::Add(std::shared_ptr<const OpenDisk> disk) {
  const std::lock_guard lock(mutex_);
  const std::uintptr_t key = next_;
  // The counter only moves forward: the first disk gets 0x104, the next 0x108, even if the first
  // was removed in between.
  next_ += 4;
  disks_.emplace(key, std::move(disk));
  return reinterpret_cast<win32::HANDLE>(key);
}

std::shared_ptr<const OpenDisk> DiskHandleTable::Find(win32::HANDLE handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = disks_.find(KeyOf(handle));
  return found == disks_.end() ? nullptr : found->second;
}

bool DiskHandleTable::Remove(win32::HANDLE handle) {
  // Declared outside the locked block so that it outlives the lock: the erased entry is already
  // empty, and a slow close holds up no other thread.
  std::shared_ptr<const OpenDisk> removed;
  {
    const std::lock_guard lock(mutex_);
    const auto found = disks_.find(KeyOf(handle));
    if (found == disks_.end()) return false;
    removed = std::move(found->second);
    disks_.erase(found);
  }
  // The descriptor closes outside the lock, once the last holder lets go.
  return true;
}

DiskHandleTable& TheDiskHandles() {
  // Built on the first call, which C++ makes safe when several threads arrive at once.
  static DiskHandleTable table;
  return table;
}

}  // namespace linux_disk
