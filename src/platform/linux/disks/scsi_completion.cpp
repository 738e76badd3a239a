#include "scsi_completion.h"

namespace linux_disk {
namespace {

// Host and driver codes of the Linux SCSI layer.
constexpr std::uint16_t kHostTimedOut = 0x03;
constexpr std::uint16_t kDriverStatusMask = 0x07;  // DRIVER_SENSE (0x08) is no fault
constexpr std::uint16_t kDriverTimedOut = 0x06;

}  // namespace

Transport TransportOf(const ScsiCompletion& completion) {
  if (completion.hostStatus == kHostTimedOut || (completion.driverStatus & kDriverStatusMask) == kDriverTimedOut) {
    return Transport::TimedOut;
  }
  if (completion.hostStatus != 0 || (completion.driverStatus & kDriverStatusMask) != 0) return Transport::Faulted;
  return Transport::Delivered;
}

bool IsDescriptorFormatSense(std::uint8_t responseCode) { return responseCode == 0x72 || responseCode == 0x73; }
bool IsFixedFormatSense(std::uint8_t responseCode) { return responseCode == 0x70 || responseCode == 0x71; }

std::optional<SenseSummary> SummarizeSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormatSense(code) && sense.size() >= 4) {
    return SenseSummary{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 14) {
    return SenseSummary{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 3) return SenseSummary{static_cast<std::uint8_t>(sense[2] & 0x0F)};
  return std::nullopt;
}

}  // namespace linux_disk
