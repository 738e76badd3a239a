#pragma once
// The handles CreateFileA gives out for open disks, each owning the disk's
// file descriptor, its node, the rights it was opened with and the way its
// ATA commands take.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ata_access.h"
#include "kernel32.h"

namespace linux_disk {

class OpenDisk {
 public:
  // node: the device node the descriptor was opened from, "/dev/sda".
  OpenDisk(int fd, bool canRead, bool canWrite, std::string node, DiskWay way);
  ~OpenDisk();
  OpenDisk(const OpenDisk&) = delete;
  OpenDisk& operator=(const OpenDisk&) = delete;

  int fd() const { return fd_; }
  bool canRead() const { return canRead_; }
  bool canWrite() const { return canWrite_; }
  const std::string& node() const { return node_; }
  DiskWay way() const { return way_; }
  // Decided by the verdict on the disk's first ATA command (scsi_disk.h).
  std::atomic<AtaAccess>& access() const { return access_; }

 private:
  int fd_;
  bool canRead_;
  bool canWrite_;
  std::string node_;
  DiskWay way_;
  mutable std::atomic<AtaAccess> access_{AtaAccess::Undecided};
};

// Safe to use from several threads. A disk found here stays open for as long
// as the finder holds it, even when its handle is closed meanwhile.
class DiskHandleTable {
 public:
  win32::HANDLE Add(std::shared_ptr<const OpenDisk> disk);
  std::shared_ptr<const OpenDisk> Find(win32::HANDLE handle) const;
  // False when the handle is not one of this table's.
  bool Remove(win32::HANDLE handle);

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::shared_ptr<const OpenDisk>> disks_;
  // Like kernel32's, handle values are multiples of four and never 0 or -1;
  // these are never used twice within a process.
  std::uintptr_t next_ = 0x104;
};

// The table behind the process's kernel32 calls.
DiskHandleTable& TheDiskHandles();

}  // namespace linux_disk
