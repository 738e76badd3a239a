#pragma once
// ATA PASS-THROUGH, the SCSI commands of SAT (SCSI / ATA Translation) that
// carry an ATA command to a disk behind libata or a bridge: their command
// descriptor blocks. How a target answered one is read in scsi_completion.

#include <array>
#include <cstdint>

#include "ata_registers.h"

namespace linux_disk {

// The PROTOCOL field values used here (SAT-4 table 160).
enum class AtaProtocol : std::uint8_t { NonData = 3, PioDataIn = 4 };

// One ATA command as it is to travel.
struct AtaCommand {
  AtaTaskFile registers;
  AtaProtocol protocol = AtaProtocol::NonData;
  // Sets CK_COND, so that the device's registers come back in the sense data
  // even when the command succeeds.
  bool returnRegisters = false;

  friend bool operator==(const AtaCommand&, const AtaCommand&) = default;
};

inline constexpr std::uint8_t kAtaPassThrough16 = 0x85;
inline constexpr std::uint8_t kAtaPassThrough12 = 0xA1;

using Cdb16 = std::array<std::uint8_t, 16>;
using Cdb12 = std::array<std::uint8_t, 12>;

// The CDBs of ATA PASS-THROUGH (16) and (12). A PIO data-in command moves
// one 512-byte block, its length taken from the count register.
Cdb16 BuildAtaPassThrough16(const AtaCommand& command);
Cdb12 BuildAtaPassThrough12(const AtaCommand& command);

}  // namespace linux_disk
