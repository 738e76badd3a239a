#pragma once
// How a SCSI command sent over SG_IO ended, read the same way for every
// command this layer sends: the call itself, the host adapter's and the SCSI
// midlayer's status, the target's SCSI status and, for CHECK CONDITION, what
// the sense data says. Each command then decodes only its own answer.

#include <cstdint>
#include <optional>
#include <span>

#include "last_error.h"

namespace linux_disk {

struct ScsiCompletion {
  std::uint8_t scsiStatus = 0;          // the SCSI status byte
  std::uint16_t hostStatus = 0;         // the host adapter's status (0: no transport fault)
  std::uint16_t driverStatus = 0;       // the SCSI midlayer's status (0 or DRIVER_SENSE: no fault)
  std::span<const std::uint8_t> sense;  // the sense bytes actually written
  std::int32_t residual = 0;            // bytes of the data transfer not done
  // The Windows error of the errno when the SG_IO call itself failed, and
  // none of the fields above was filled in.
  win32::DWORD systemError = win32::ERROR_SUCCESS;
};

// SCSI status values (SAM-5 5.3).
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Sense keys (SPC-4 table 49).
inline constexpr std::uint8_t kSenseNoSense = 0x0;
inline constexpr std::uint8_t kSenseRecoveredError = 0x1;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x5;
inline constexpr std::uint8_t kSenseUnitAttention = 0x6;

enum class ScsiEnd {
  Good,            // the target ended the command with GOOD
  CheckCondition,  // with CHECK CONDITION: the sense says why
  OtherStatus,     // with any other SCSI status
  TimedOut,        // the kernel gave up waiting and aborted it, or the call timed out
  Faulted,         // the host adapter or the midlayer failed it, or the call failed
  NotTaken,        // the block device takes no such SCSI command (no SG_IO: NVMe, virtio)
  AccessDenied,    // the kernel does not let this process send it
};

// What the sense data of a CHECK CONDITION says, as far as any command here
// cares.
enum class SenseCategory {
  Unreadable,      // neither fixed nor descriptor format, or too short
  NoError,         // NO SENSE or RECOVERED ERROR: the command itself went well
  IllegalRequest,  // the target refused the command as sent
  UnitAttention,   // the target reported a unit attention first; the command may be sent again
  Other,           // any other sense key
};

struct ScsiResult {
  ScsiEnd end = ScsiEnd::Faulted;
  SenseCategory sense = SenseCategory::Unreadable;  // for CHECK CONDITION
  std::uint8_t asc = 0;                             // the additional sense code, where there is one
  std::uint8_t ascq = 0;

  friend bool operator==(const ScsiResult&, const ScsiResult&) = default;
};

ScsiResult ReadCompletion(const ScsiCompletion& completion);

bool IsDescriptorFormatSense(std::uint8_t responseCode);
bool IsFixedFormatSense(std::uint8_t responseCode);

}  // namespace linux_disk
