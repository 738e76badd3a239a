#pragma once
// How a SCSI command sent over SG_IO ended, read the same way for every
// command this layer sends: the call itself, the host adapter's and the SCSI
// midlayer's status, the target's SCSI status and, for CHECK CONDITION, the
// sense key, ASC and ASCQ. Each command then decodes only its own answer,
// and the Windows error is made from this one category where the layer
// answers the Windows call (smart_control).

#include <cstdint>
#include <optional>
#include <span>

namespace linux_disk {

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

enum class ScsiEnd {
  Good,            // the target ended the command with GOOD, and all its data came
  CheckCondition,  // with CHECK CONDITION: the sense says why
  Faulted,         // the host adapter or the midlayer failed it, another SCSI status, or data missing
  TimedOut,        // no answer within the command's time: the kernel aborted it
  NotTaken,        // the block device takes no such SCSI command (no SG_IO: NVMe, virtio), or not this CDB
  SystemError,     // the SG_IO call failed for another reason: its errno says which
};

// The sense key, ASC and ASCQ of fixed or descriptor format sense data.
struct SenseCode {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;

  friend bool operator==(const SenseCode&, const SenseCode&) = default;
};

struct ScsiResult {
  ScsiEnd end = ScsiEnd::Faulted;
  // For CHECK CONDITION: none when the sense is in no format read here, or
  // too short to hold a sense key.
  std::optional<SenseCode> sense{};
  int callErrno = 0;  // for an SG_IO call that failed

  bool HasSenseKey(std::uint8_t key) const { return end == ScsiEnd::CheckCondition && sense && sense->key == key; }
  // The target reported a unit attention first; the command may be sent again.
  bool IsUnitAttention() const { return HasSenseKey(kSenseUnitAttention); }

  friend bool operator==(const ScsiResult&, const ScsiResult&) = default;
};

ScsiResult ReadCompletion(const ScsiCompletion& completion);

bool IsDescriptorFormatSense(std::uint8_t responseCode);
bool IsFixedFormatSense(std::uint8_t responseCode);

}  // namespace linux_disk
