#include "scsi_completion.h"

namespace linux_disk {
namespace {

// Host and driver codes of the Linux SCSI layer.
constexpr std::uint16_t kHostTimedOut = 0x03;
constexpr std::uint16_t kDriverStatusMask = 0x07;  // DRIVER_SENSE (0x08) is no fault
constexpr std::uint16_t kDriverTimedOut = 0x06;

std::optional<ScsiEnd> CallFailure(win32::DWORD error) {
  switch (error) {
    case win32::ERROR_SUCCESS:
      return std::nullopt;
    case win32::ERROR_INVALID_FUNCTION:
      return ScsiEnd::NotTaken;
    case win32::ERROR_ACCESS_DENIED:
      return ScsiEnd::AccessDenied;
    case win32::ERROR_SEM_TIMEOUT:
      return ScsiEnd::TimedOut;
    default:
      return ScsiEnd::Faulted;
  }
}

SenseCategory CategoryOf(std::uint8_t key) {
  switch (key) {
    case kSenseNoSense:
    case kSenseRecoveredError:
      return SenseCategory::NoError;
    case kSenseIllegalRequest:
      return SenseCategory::IllegalRequest;
    case kSenseUnitAttention:
      return SenseCategory::UnitAttention;
    default:
      return SenseCategory::Other;
  }
}

// SPC-4 4.5: the sense key, ASC and ASCQ of fixed or descriptor format sense.
ScsiResult ReadSense(std::span<const std::uint8_t> sense) {
  ScsiResult result{ScsiEnd::CheckCondition};
  if (sense.empty()) return result;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormatSense(code) && sense.size() >= 4) {
    return {ScsiEnd::CheckCondition, CategoryOf(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 14) {
    return {ScsiEnd::CheckCondition, CategoryOf(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if (IsFixedFormatSense(code) && sense.size() >= 3) return {ScsiEnd::CheckCondition, CategoryOf(sense[2] & 0x0F)};
  return result;
}

}  // namespace

ScsiResult ReadCompletion(const ScsiCompletion& completion) {
  if (const std::optional<ScsiEnd> failed = CallFailure(completion.systemError)) return {*failed};
  if (completion.hostStatus == kHostTimedOut || (completion.driverStatus & kDriverStatusMask) == kDriverTimedOut) {
    return {ScsiEnd::TimedOut};
  }
  if (completion.hostStatus != 0 || (completion.driverStatus & kDriverStatusMask) != 0) return {ScsiEnd::Faulted};
  if (completion.scsiStatus == kScsiGood) return {ScsiEnd::Good};
  if (completion.scsiStatus == kScsiCheckCondition) return ReadSense(completion.sense);
  return {ScsiEnd::OtherStatus};
}

bool IsDescriptorFormatSense(std::uint8_t responseCode) { return responseCode == 0x72 || responseCode == 0x73; }
bool IsFixedFormatSense(std::uint8_t responseCode) { return responseCode == 0x70 || responseCode == 0x71; }

}  // namespace linux_disk
