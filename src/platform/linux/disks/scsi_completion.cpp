#include "scsi_completion.h"

#include <cerrno>

namespace linux_disk {
namespace {

// Host and driver codes of the Linux SCSI layer.
constexpr std::uint16_t kHostTimedOut = 0x03;
constexpr std::uint16_t kDriverStatusMask = 0x07;  // DRIVER_SENSE (0x08) is no fault
constexpr std::uint16_t kDriverTimedOut = 0x06;

// What the errno of a failed SG_IO call says of the command.
ScsiResult FromCallErrno(int callErrno) {
  switch (callErrno) {
    case ENOTTY:  // no SG_IO on this block device
    case EINVAL:  // not for this CDB
    case ENOSYS:
      return {ScsiEnd::NotTaken, std::nullopt, callErrno};
    case ETIMEDOUT:
      return {ScsiEnd::TimedOut, std::nullopt, callErrno};
    default:
      return {ScsiEnd::SystemError, std::nullopt, callErrno};
  }
}

// SPC-4 4.5: the sense key, ASC and ASCQ of fixed or descriptor format sense.
std::optional<SenseCode> ReadSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormatSense(code) && sense.size() >= 4) {
    return SenseCode{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 14) {
    return SenseCode{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 3) return SenseCode{static_cast<std::uint8_t>(sense[2] & 0x0F)};
  return std::nullopt;
}

}  // namespace

ScsiResult ReadCompletion(const ScsiCompletion& completion) {
  if (completion.callErrno != 0) return FromCallErrno(completion.callErrno);
  if (completion.hostStatus == kHostTimedOut || (completion.driverStatus & kDriverStatusMask) == kDriverTimedOut) {
    return {ScsiEnd::TimedOut};
  }
  if (completion.hostStatus != 0 || (completion.driverStatus & kDriverStatusMask) != 0) return {ScsiEnd::Faulted};
  if (completion.scsiStatus == kScsiGood) return {completion.residual == 0 ? ScsiEnd::Good : ScsiEnd::Faulted};
  if (completion.scsiStatus == kScsiCheckCondition) return {ScsiEnd::CheckCondition, ReadSense(completion.sense)};
  return {ScsiEnd::Faulted};
}

bool IsDescriptorFormatSense(std::uint8_t responseCode) { return responseCode == 0x72 || responseCode == 0x73; }
bool IsFixedFormatSense(std::uint8_t responseCode) { return responseCode == 0x70 || responseCode == 0x71; }

}  // namespace linux_disk
