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

// ASC values telling that the target does not take the command as sent.
constexpr std::uint8_t kInvalidOperationCode = 0x20;
constexpr std::uint8_t kInvalidFieldInCdb = 0x24;

// ASC/ASCQ 00h/1Dh: ATA PASS THROUGH INFORMATION AVAILABLE.
constexpr std::uint8_t kPassThroughInformationAscq = 0x1D;

// The ATA Status Return sense data descriptor (SAT-4 12.2.2.6).
constexpr std::uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr std::size_t kAtaStatusReturnLength = 14;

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
  const std::optional<SenseSummary> summary = SummarizeSense(sense);
  if (!summary) return {PassThroughOutcome::Failed, std::nullopt};
  const std::optional<AtaResultRegisters> registers = AtaRegistersFromSense(sense);
  switch (summary->key) {
    case kSenseNoSense:
    case kSenseRecoveredError:
      // A command that succeeds still ends in CHECK CONDITION when it asked
      // for its registers; the ATA status says how it went.
      if (!registers) return {PassThroughOutcome::Failed, std::nullopt};
      return {OutcomeFromStatus(registers->status), registers};
    case kSenseIllegalRequest:
      if (!registers && (summary->asc == kInvalidOperationCode || summary->asc == kInvalidFieldInCdb)) {
        return {PassThroughOutcome::NotSupported, std::nullopt};
      }
      return {PassThroughOutcome::DeviceError, registers};
    case kSenseUnitAttention:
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
  if (IsDescriptorFormatSense(code) && sense.size() >= 8) return FromStatusReturnDescriptor(sense);
  if (IsFixedFormatSense(code)) return FromFixedFormat(sense);
  return std::nullopt;
}

PassThroughResult DecodePassThrough(const ScsiCompletion& completion) {
  switch (TransportOf(completion)) {
    case Transport::TimedOut:
      return {PassThroughOutcome::TimedOut, std::nullopt};
    case Transport::Faulted:
      return {PassThroughOutcome::Failed, std::nullopt};
    case Transport::Delivered:
      break;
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
