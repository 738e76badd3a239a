#pragma once
// ATA PASS-THROUGH, the SCSI commands of SAT (SCSI / ATA Translation) that
// carry an ATA command to a disk behind libata or a USB bridge: building the
// command descriptor block, and reading the outcome from the SCSI status and
// sense data that come back.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ata_registers.h"
#include "scsi_completion.h"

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

// How the ATA command itself ended, as far as the answer tells.
enum class AtaEnd {
  Completed,    // the device ended it without error, and all its data came
  DeviceError,  // the device ended it with ERR or DF, or the target failed it with sense data
  Unknown,      // nothing tells: see how the SCSI command ended
};

struct PassThroughResult {
  ScsiResult scsi;
  AtaEnd ata = AtaEnd::Unknown;
  std::optional<AtaResultRegisters> registers{};  // when the sense data carried them

  friend bool operator==(const PassThroughResult&, const PassThroughResult&) = default;
};

// The ATA registers in sense data, from the ATA Status Return descriptor of
// descriptor-format sense or from the pass-through information that SAT
// lays into fixed-format sense; none when the sense data holds neither.
std::optional<AtaResultRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense);

// Reads the outcome of a pass-through from its completion.
PassThroughResult DecodePassThrough(const ScsiCompletion& completion);

// Whether the target does not take ATA PASS-THROUGH of this form at all: no
// SCSI command of its kind gets through, or ILLEGAL REQUEST for the
// operation code or a CDB field without any ATA registers (a refusal of the
// device's own carries them).
bool RefusesPassThrough(const PassThroughResult& result);

}  // namespace linux_disk
