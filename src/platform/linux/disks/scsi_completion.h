#pragma once
// How an ATA PASS-THROUGH command sent over SG_IO ended, read once where
// its answer comes back: a verdict the callers switch on, decided from the
// call's errno, the host adapter's and the midlayer's status, the SCSI
// status and the sense data, with how the ATA command itself ended.

#include <cstdint>
#include <optional>
#include <span>

#include "ata_registers.h"

namespace linux_disk {

// What SG_IO hands back for one command.
struct ScsiCompletion {
  std::uint8_t scsiStatus = 0;            // the SCSI status byte
  std::uint16_t hostStatus = 0;           // the host adapter's status (0: no transport fault)
  std::uint16_t driverStatus = 0;         // the SCSI midlayer's status (0 or DRIVER_SENSE: no fault)
  std::span<const std::uint8_t> sense{};  // the sense bytes actually written
  std::int32_t residual = 0;              // bytes of the data transfer not done
  // The errno of the SG_IO call when it failed, and none of the fields
  // above was filled in; 0 when the call went through.
  int callErrno = 0;
};

// SCSI status values (SAM-5 5.3).
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Sense keys (SPC-4 table 49).
inline constexpr std::uint8_t kSenseNoSense = 0x0;
inline constexpr std::uint8_t kSenseRecoveredError = 0x1;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x5;
inline constexpr std::uint8_t kSenseUnitAttention = 0x6;

// Additional sense codes of ILLEGAL REQUEST that say the target does not
// take the command as sent.
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;

enum class ScsiVerdict : std::uint8_t {
  // The target took the CDB: GOOD with all its data, or sense data that
  // tells how the ATA command went (ata).
  Taken,
  // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE or INVALID FIELD IN
  // CDB, with no ATA registers (a device's own refusal carries them); or
  // the kernel takes no such command for the device (no SG_IO: NVMe,
  // virtio).
  IllegalRequest,
  // UNIT ATTENTION: the target reports a reset or a change first and did
  // nothing; the command may be sent again.
  UnitAttention,
  // Nothing tells: error says why.
  Failed,
};

// How the ATA command of a taken CDB ended.
enum class AtaEnd : std::uint8_t {
  Completed,    // the device ended it without error, and all its data came
  DeviceError,  // the device ended it with ERR or DF, or the target failed it with sense data
  Unknown,      // the answer does not tell (no registers, BSY left set)
};

// The sense key, ASC and ASCQ of fixed or descriptor format sense data.
struct SenseCode {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;

  friend bool operator==(const SenseCode&, const SenseCode&) = default;
};

struct ScsiResult {
  ScsiVerdict verdict = ScsiVerdict::Failed;
  AtaEnd ata = AtaEnd::Unknown;  // for Taken
  // For CHECK CONDITION: none when the sense is in no format read here, or
  // too short to hold a sense key.
  std::optional<SenseCode> sense{};
  std::optional<AtaResultRegisters> registers{};  // when the sense data carried them
  // For Failed, an errno: the SG_IO call's own, ETIMEDOUT where the kernel
  // aborted the command, EIO for a transport fault, another SCSI status or
  // data missing.
  int error = 0;

  friend bool operator==(const ScsiResult&, const ScsiResult&) = default;
};

ScsiResult ReadCompletion(const ScsiCompletion& completion);

// The ATA registers in sense data, from the ATA Status Return descriptor of
// descriptor-format sense or from the pass-through information that SAT
// lays into fixed-format sense; none when the sense data holds neither.
std::optional<AtaResultRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense);

}  // namespace linux_disk
