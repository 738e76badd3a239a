#include "ata_pass_through.h"

#include <algorithm>

namespace linux_disk {
namespace {

// Bits of byte 2 of both CDBs.
constexpr std::uint8_t kCheckCondition = 0x20;  // CK_COND
constexpr std::uint8_t kFromDevice = 0x08;      // T_DIR
constexpr std::uint8_t kLengthInBlocks = 0x04;  // BYTE_BLOCK
constexpr std::uint8_t kLengthInCount = 0x02;   // T_LENGTH: the count register holds the length

std::uint8_t ProtocolByte(const AtaCommand& command) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(command.protocol) << 1);
}

std::uint8_t TransferByte(const AtaCommand& command) {
  std::uint8_t flags = command.returnRegisters ? kCheckCondition : 0;
  if (command.protocol == AtaProtocol::PioDataIn) flags |= kFromDevice | kLengthInBlocks | kLengthInCount;
  return flags;
}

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

AtaEnd EndFromStatus(std::uint8_t status) {
  if ((status & kAtaStatusBusy) != 0) return AtaEnd::Unknown;
  if ((status & (kAtaStatusError | kAtaStatusDeviceFault)) != 0) return AtaEnd::DeviceError;
  return AtaEnd::Completed;
}

// A command that succeeds still ends in CHECK CONDITION when it asked for its
// registers; the ATA status says how it went. Any other sense key but a unit
// attention, which says nothing of the command, is the target failing it,
// unless it refuses the pass-through itself.
AtaEnd EndFromCheckCondition(const PassThroughResult& result) {
  const std::optional<SenseCode>& sense = result.scsi.sense;
  if (!sense) return AtaEnd::Unknown;
  switch (sense->key) {
    case kSenseNoSense:
    case kSenseRecoveredError:
      return result.registers ? EndFromStatus(result.registers->status) : AtaEnd::Unknown;
    case kSenseUnitAttention:
      return AtaEnd::Unknown;
    default:
      return RefusesPassThrough(result) ? AtaEnd::Unknown : AtaEnd::DeviceError;
  }
}

}  // namespace

// SAT-4 12.2.2, ATA PASS-THROUGH (16). The odd bytes 3 to 11 are the upper
// halves of 48-bit registers (EXTEND = 0): zero for the 28-bit commands this
// layer sends.
Cdb16 BuildAtaPassThrough16(const AtaCommand& command) {
  const AtaTaskFile& r = command.registers;
  Cdb16 cdb{};
  cdb[0] = kAtaPassThrough16;      // OPERATION CODE
  cdb[1] = ProtocolByte(command);  // MULTIPLE_COUNT 0, PROTOCOL, EXTEND 0
  cdb[2] = TransferByte(command);  // OFF_LINE 0, CK_COND, T_TYPE 0, T_DIR, BYTE_BLOCK, T_LENGTH
  cdb[4] = r.features;             // FEATURES (7:0)
  cdb[6] = r.count;                // COUNT (7:0)
  cdb[8] = r.lbaLow;               // LBA (7:0)
  cdb[10] = r.lbaMid;              // LBA (15:8)
  cdb[12] = r.lbaHigh;             // LBA (23:16)
  cdb[13] = r.device;              // DEVICE
  cdb[14] = r.command;             // COMMAND
  cdb[15] = 0;                     // CONTROL
  return cdb;
}

// SAT-4 12.2.3, ATA PASS-THROUGH (12): the same fields, 28-bit only.
Cdb12 BuildAtaPassThrough12(const AtaCommand& command) {
  const AtaTaskFile& r = command.registers;
  Cdb12 cdb{};
  cdb[0] = kAtaPassThrough12;      // OPERATION CODE
  cdb[1] = ProtocolByte(command);  // MULTIPLE_COUNT 0, PROTOCOL
  cdb[2] = TransferByte(command);  // OFF_LINE 0, CK_COND, T_TYPE 0, T_DIR, BYTE_BLOCK, T_LENGTH
  cdb[3] = r.features;             // FEATURES
  cdb[4] = r.count;                // COUNT
  cdb[5] = r.lbaLow;               // LBA (7:0)
  cdb[6] = r.lbaMid;               // LBA (15:8)
  cdb[7] = r.lbaHigh;              // LBA (23:16)
  cdb[8] = r.device;               // DEVICE
  cdb[9] = r.command;              // COMMAND
  cdb[11] = 0;                     // CONTROL (byte 10 reserved)
  return cdb;
}

std::optional<AtaResultRegisters> AtaRegistersFromSense(std::span<const std::uint8_t> sense) {
  if (sense.empty()) return std::nullopt;
  const std::uint8_t code = sense[0] & 0x7F;
  if (IsDescriptorFormatSense(code) && sense.size() >= 8) return FromStatusReturnDescriptor(sense);
  if (IsFixedFormatSense(code)) return FromFixedFormat(sense);
  return std::nullopt;
}

PassThroughResult DecodePassThrough(const ScsiCompletion& completion) {
  PassThroughResult result{ReadCompletion(completion)};
  // Where the target answered, its sense data may carry the registers: with
  // CK_COND it sends them even for a command that went well.
  if (result.scsi.end == ScsiEnd::Good || result.scsi.end == ScsiEnd::CheckCondition) {
    result.registers = AtaRegistersFromSense(completion.sense);
  }
  if (result.scsi.end == ScsiEnd::Good) result.ata = AtaEnd::Completed;
  if (result.scsi.end == ScsiEnd::CheckCondition) result.ata = EndFromCheckCondition(result);
  // Only a whole transfer counts as an answer.
  if (result.ata == AtaEnd::Completed && completion.residual != 0) result.ata = AtaEnd::Unknown;
  return result;
}

bool RefusesPassThrough(const PassThroughResult& result) {
  if (result.scsi.end == ScsiEnd::NotTaken) return true;
  const std::optional<SenseCode>& sense = result.scsi.sense;
  return result.scsi.HasSenseKey(kSenseIllegalRequest) && !result.registers &&
         (sense->asc == kAscInvalidOperationCode || sense->asc == kAscInvalidFieldInCdb);
}

}  // namespace linux_disk
