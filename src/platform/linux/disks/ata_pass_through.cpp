#include "ata_pass_through.h"

#include <algorithm>

namespace linux_disk {
namespace {

// Bits of byte 2 of both CDBs.
constexpr std::uint8_t kCheckCondition = 0x20;  // CK_COND
constexpr std::uint8_t kFromDevice = 0x08;      // T_DIR
constexpr std::uint8_t kLengthInBlocks = 0x04;  // BYT_BLOK
constexpr std::uint8_t kLengthInCount = 0x02;   // T_LENGTH: the count register holds the length

std::uint8_t ProtocolByte(const AtaCommand& command) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(command.protocol) << 1);
}

std::uint8_t TransferByte(const AtaCommand& command) {
  std::uint8_t flags = command.returnRegisters ? kCheckCondition : 0;
  if (command.protocol == AtaProtocol::PioDataIn) flags |= kFromDevice | kLengthInBlocks | kLengthInCount;
  return flags;
}

// SCSI status, host and driver codes of the Linux SCSI layer.
constexpr std::uint8_t kScsiGood = 0x00;
constexpr std::uint8_t kScsiCheckCondition = 0x02;
constexpr std::uint16_t kHostTimedOut = 0x03;
constexpr std::uint16_t kDriverStatusMask = 0x07;  // DRIVER_SENSE (0x08) is no fault
constexpr std::uint16_t kDriverTimedOut = 0x06;

// Sense keys (SPC-4 table 49).
constexpr std::uint8_t kNoSense = 0x0;
constexpr std::uint8_t kRecoveredError = 0x1;
constexpr std::uint8_t kIllegalRequest = 0x5;
constexpr std::uint8_t kUnitAttention = 0x6;

// ASC values telling that the target does not take the command as sent.
constexpr std::uint8_t kInvalidOperationCode = 0x20;
constexpr std::uint8_t kInvalidFieldInCdb = 0x24;

// ASC/ASCQ 00h/1Dh: ATA PASS THROUGH INFORMATION AVAILABLE.
constexpr std::uint8_t kPassThroughInformationAscq = 0x1D;

// The ATA Status Return sense data descriptor (SAT-4 12.2.2.6).
constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::size_t kAtaStatusReturnLength = 14;

struct SenseSummary {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};

bool IsDescriptorFormat(std::uint8_t responseCode) { return responseCode == 0x72 || responseCode == 0x73; }
bool IsFixedFormat(std::uint8_t responseCode) { return responseCode == 0x70 || responseCode == 0x71; }

std::optional<SenseSummary> Summarize(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormat(code) && sense.size() >= 4) {
    return SenseSummary{static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  if (IsFixedFormat(code) && sense.size() >= 14) {
    return SenseSummary{static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  if (IsFixedFormat(code) && sense.size() >= 3) return SenseSummary{static_cast<std::uint8_t>(sense[2] & 0x0F)};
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

PassThroughOutcome OutcomeFromStatus(std::uint8_t status) {
  if ((status & kAtaStatusBusy) != 0) return PassThroughOutcome::Failed;
  if ((status & (kAtaStatusError | kAtaStatusDeviceFault)) != 0) return PassThroughOutcome::DeviceError;
  return PassThroughOutcome::Completed;
}

PassThroughResult DecodeCheckCondition(std::span<const std::uint8_t> sense) {
  const std::optional<SenseSummary> summary = Summarize(sense);
  if (!summary) return {PassThroughOutcome::Failed, std::nullopt};
  const std::optional<AtaResultRegisters> registers = AtaRegistersFromSense(sense);
  switch (summary->key) {
    case kNoSense:
    case kRecoveredError:
      // A command that succeeds still ends in CHECK CONDITION when it asked
      // for its registers; the ATA status says how it went.
      if (!registers) return {PassThroughOutcome::Failed, std::nullopt};
      return {OutcomeFromStatus(registers->status), registers};
    case kIllegalRequest:
      if (!registers && (summary->asc == kInvalidOperationCode || summary->asc == kInvalidFieldInCdb)) {
        return {PassThroughOutcome::NotSupported, std::nullopt};
      }
      return {PassThroughOutcome::DeviceError, registers};
    case kUnitAttention:
      return {PassThroughOutcome::UnitAttention, registers};
    default:
      return {PassThroughOutcome::DeviceError, registers};
  }
}

}  // namespace

Cdb16 BuildAtaPassThrough16(const AtaCommand& command) {
  const AtaTaskFile& r = command.registers;
  // Bytes 3, 5, 7, 9 and 11 carry the upper halves of 48-bit registers: zero
  // for the 28-bit commands this layer sends.
  return Cdb16{kAtaPassThrough16,
               ProtocolByte(command),
               TransferByte(command),
               0,
               r.features,
               0,
               r.count,
               0,
               r.lbaLow,
               0,
               r.lbaMid,
               0,
               r.lbaHigh,
               r.device,
               r.command,
               0};
}

Cdb12 BuildAtaPassThrough12(const AtaCommand& command) {
  const AtaTaskFile& r = command.registers;
  return Cdb12{kAtaPassThrough12,
               ProtocolByte(command),
               TransferByte(command),
               r.features,
               r.count,
               r.lbaLow,
               r.lbaMid,
               r.lbaHigh,
               r.device,
               r.command,
               0,
               0};
}

std::optional<AtaResultRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormat(code) && sense.size() >= 8) return FromStatusReturnDescriptor(sense);
  if (IsFixedFormat(code)) return FromFixedFormat(sense);
  return std::nullopt;
}

PassThroughResult DecodePassThrough(const PassThroughCompletion& completion) {
  if (completion.hostStatus == kHostTimedOut || (completion.driverStatus & kDriverStatusMask) == kDriverTimedOut) {
    return {PassThroughOutcome::TimedOut, std::nullopt};
  }
  if (completion.hostStatus != 0 || (completion.driverStatus & kDriverStatusMask) != 0) {
    return {PassThroughOutcome::Failed, std::nullopt};
  }
  PassThroughResult result;
  if (completion.scsiStatus == kScsiCheckCondition) {
    result = DecodeCheckCondition(completion.sense);
  } else if (completion.scsiStatus == kScsiGood) {
    // GOOD: the target saw no error, and unless asked it keeps the registers
    // to itself.
    result = {PassThroughOutcome::Completed, AtaRegistersFromSense(completion.sense)};
  }
  // Only a whole transfer counts as an answer.
  if (result.outcome == PassThroughOutcome::Completed && completion.residual != 0) {
    return {PassThroughOutcome::Failed, result.registers};
  }
  return result;
}

}  // namespace linux_disk
