#pragma once
// The way a disk's ATA commands take: what its place and device number say
// of it when it is opened, and which form of ATA PASS-THROUGH carries them.
// The first command the target takes or refuses decides the form, and it is
// kept with the open disk, so that every later command is one CDB that
// reaches the disk.

#include <cstdint>

namespace linux_disk {

enum class AtaAccess : std::uint8_t {
  Undecided,      // no answer has told yet
  PassThrough16,  // ATA PASS-THROUGH (16)
  PassThrough12,  // ATA PASS-THROUGH (12): the target refuses (16)
  None,           // the target refuses both, or (16) where (12) may not go: no ATA command reaches it
};

struct DiskWay {
  bool behindLibata = false;  // a component of its place is a libata port (IsBehindLibata)
  bool sdDisk = false;        // one of sd's disks (its major): only those may take ATA PASS-THROUGH (12)
};

}  // namespace linux_disk
