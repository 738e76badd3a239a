#pragma once
// Which form of ATA PASS-THROUGH carries a disk's ATA commands. The first
// command that gets an answer decides it, and it is kept with the open disk,
// so that every later command builds the one CDB that reaches the disk.

#include <cstdint>

namespace linux_disk {

enum class AtaAccess : std::uint8_t {
  Undecided,  // no command has had an answer that tells
  Sixteen,    // ATA PASS-THROUGH (16)
  Twelve,     // ATA PASS-THROUGH (12): the target does not take (16)
  None,       // the target takes neither form, or may not be sent (12): no ATA command reaches it
};

}  // namespace linux_disk
