#include "scsi_completion.h"

#include <algorithm>
#include <cerrno>

namespace linux_disk {
namespace {

// Host and driver codes of the Linux SCSI layer.
constexpr std::uint16_t kHostTimedOut = 0x03;
constexpr std::uint16_t kDriverStatusMask = 0x07;  // DRIVER_SENSE (0x08) is no fault
constexpr std::uint16_t kDriverTimedOut = 0x06;

// ASC/ASCQ 00h/1Dh: ATA PASS THROUGH INFORMATION AVAILABLE.
constexpr std::uint8_t kPassThroughInformationAscq = 0x1D;

// The ATA Status Return sense data descriptor (SAT-4 12.2.2.6).
constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::size_t kAtaStatusReturnLength = 14;

bool IsDescriptorFormat(std::uint8_t responseCode) { return responseCode == 0x72 || responseCode == 0x73; }
bool IsFixedFormat(std::uint8_t responseCode) { return responseCode == 0x70 || responseCode == 0x71; }

ScsiResult Failed(int error) { return {.verdict = ScsiVerdict::Failed, .error = error}; }

// No SG_IO on this block device (ENOTTY), or not for this CDB.
bool KernelRefuses(int callErrno) { return callErrno == ENOTTY || callErrno == EINVAL || callErrno == ENOSYS; }

// SPC-4 4.5: the sense key, ASC and ASCQ of fixed or descriptor format sense.
std::optional<SenseCode> ReadSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormat(code) && sense.size() >= 4) {
    return SenseCode{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if (IsFixedFormat(code) && sense.size() >= 14) {
    return SenseCode{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if (IsFixedFormat(code) && sense.size() >= 3) return SenseCode{static_cast<std::uint8_t>(sense[2] & 0x0F)};
  return std::nullopt;
}

std::optional<AtaResultRegisters> FromStatusReturnDescriptor(std::span<const std::uint8_t> sense) {
  const std::size_t end = std::min<std::size_t>(sense.size(), 8 + std::size_t{sense[7]});
  for (std::size_t at = 8; at + 2 <= end; at += 2 + std::size_t{sense[at + 1]}) {
    if (sense[at] != kAtaStatusReturnDescriptor || at + kAtaStatusReturnLength > end) continue;
    const std::span<const std::uint8_t> d = sense.subspan(at, kAtaStatusReturnLength);
    // Bytes 4-11 hold each register's upper byte before its lower one.
    return AtaResultRegisters{d[3], d[5], d[7], d[9], d[11], d[12], d[13]};
  }
  return std::nullopt;
}

// SAT-4 12.2.2.7: ERROR, STATUS, DEVICE and COUNT in the INFORMATION field,
// the LBA bytes at the end of the COMMAND-SPECIFIC INFORMATION field. Read
// only when the sense data says those fields hold them.
std::optional<AtaResultRegisters> FromFixedFormat(std::span<const std::uint8_t> sense) {
  if (sense.size() < 14) return std::nullopt;
  const bool informationValid = (sense[0] & 0x80) != 0;
  const bool passThroughInformation = sense[12] == 0x00 && sense[13] == kPassThroughInformationAscq;
  if (!informationValid && !passThroughInformation) return std::nullopt;
  return AtaResultRegisters{sense[3], sense[6], sense[9], sense[10], sense[11], sense[5], sense[4]};
}

AtaEnd EndFromStatus(std::uint8_t status) {
  if ((status & kAtaStatusBusy) != 0) return AtaEnd::Unknown;
  if ((status & (kAtaStatusError | kAtaStatusDeviceFault)) != 0) return AtaEnd::DeviceError;
  return AtaEnd::Completed;
}

// CHECK CONDITION with a sense key. A command that succeeds still ends so
// when it asked for its registers, and then the ATA status says how it
// went; any other sense key but a unit attention or the refusal of the
// CDB is the target failing the command.
ScsiResult FromSense(SenseCode sense, std::optional<AtaResultRegisters> registers, std::int32_t residual) {
  ScsiResult result{.verdict = ScsiVerdict::Taken, .sense = sense, .registers = registers};
  switch (sense.key) {
    case kSenseNoSense:
    case kSenseRecoveredError:
      if (registers) result.ata = EndFromStatus(registers->status);
      // Only a whole transfer counts as an answer.
      if (result.ata == AtaEnd::Completed && residual != 0) result.ata = AtaEnd::Unknown;
      return result;
    case kSenseUnitAttention:
      result.verdict = ScsiVerdict::UnitAttention;
      return result;
    case kSenseIllegalRequest:
      if (!registers && (sense.asc == kAscInvalidOperationCode || sense.asc == kAscInvalidFieldInCdb)) {
        result.verdict = ScsiVerdict::IllegalRequest;
        return result;
      }
      result.ata = AtaEnd::DeviceError;
      return result;
    default:
      result.ata = AtaEnd::DeviceError;
      return result;
  }
}

}  // namespace

ScsiResult ReadCompletion(const ScsiCompletion& completion) {
  if (completion.callErrno != 0) {
    if (KernelRefuses(completion.callErrno)) return {.verdict = ScsiVerdict::IllegalRequest};
    return Failed(completion.callErrno);
  }
  if (completion.hostStatus == kHostTimedOut || (completion.driverStatus & kDriverStatusMask) == kDriverTimedOut) {
    return Failed(ETIMEDOUT);
  }
  if (completion.hostStatus != 0 || (completion.driverStatus & kDriverStatusMask) != 0) return Failed(EIO);
  if (completion.scsiStatus == kScsiGood) {
    if (completion.residual != 0) return Failed(EIO);
    return {
        .verdict = ScsiVerdict::Taken, .ata = AtaEnd::Completed, .registers = AtaRegistersFromSense(completion.sense)};
  }
  if (completion.scsiStatus != kScsiCheckCondition) return Failed(EIO);
  const std::optional<SenseCode> sense = ReadSense(completion.sense);
  if (!sense) return Failed(EIO);
  return FromSense(*sense, AtaRegistersFromSense(completion.sense), completion.residual);
}

std::optional<AtaResultRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormat(code) && sense.size() >= 8) return FromStatusReturnDescriptor(sense);
  if (IsFixedFormat(code)) return FromFixedFormat(sense);
  return std::nullopt;
}

}  // namespace linux_disk
