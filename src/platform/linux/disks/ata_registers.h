#pragma once
// The ATA register values of one command as the layer carries them from a
// SMART command block to the disk, and back, and the status bits it reads.
// The commands themselves are named in ata_commands.h.

#include <cstdint>

#include "ata_commands.h"

namespace linux_disk {

// The registers written to start a 28-bit ATA command.
struct AtaTaskFile {
  std::uint8_t features = 0;
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t command = 0;

  friend bool operator==(const AtaTaskFile&, const AtaTaskFile&) = default;
};

// The registers the device leaves behind when the command ends.
struct AtaResultRegisters {
  std::uint8_t error = 0;
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t status = 0;

  friend bool operator==(const AtaResultRegisters&, const AtaResultRegisters&) = default;
};

// Bits of the ATA status register (ACS-3 6.2).
inline constexpr std::uint8_t kAtaStatusError = 0x01;
inline constexpr std::uint8_t kAtaStatusDeviceFault = 0x20;
inline constexpr std::uint8_t kAtaStatusBusy = 0x80;

}  // namespace linux_disk
