#pragma once
// How a SCSI command sent over SG_IO ended: the host adapter's and the SCSI
// midlayer's status, the target's SCSI status and the sense data that came
// back, read the same way for every command this layer sends.

#include <cstdint>
#include <optional>
#include <span>

namespace linux_disk {

struct ScsiCompletion {
  std::uint8_t scsiStatus = 0;          // the SCSI status byte
  std::uint16_t hostStatus = 0;         // the host adapter's status (0: no transport fault)
  std::uint16_t driverStatus = 0;       // the SCSI midlayer's status (0 or DRIVER_SENSE: no fault)
  std::span<const std::uint8_t> sense;  // the sense bytes actually written
  std::int32_t residual = 0;            // bytes of the data transfer not done
};

// SCSI status values (SAM-5 5.3).
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

// Sense keys (SPC-4 table 49).
inline constexpr std::uint8_t kSenseNoSense = 0x0;
inline constexpr std::uint8_t kSenseRecoveredError = 0x1;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x5;
inline constexpr std::uint8_t kSenseUnitAttention = 0x6;

enum class Transport {
  Delivered,  // the target answered; its SCSI status says how
  TimedOut,   // the kernel gave up waiting and aborted the command
  Faulted,    // the host adapter or the midlayer failed the command
};

Transport TransportOf(const ScsiCompletion& completion);

// The sense key and additional sense code of fixed or descriptor format
// sense data; none when the bytes are neither.
struct SenseSummary {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
std::optional<SenseSummary> SummarizeSense(std::span<const std::uint8_t> sense);

bool IsDescriptorFormatSense(std::uint8_t responseCode);
bool IsFixedFormatSense(std::uint8_t responseCode);

}  // namespace linux_disk
