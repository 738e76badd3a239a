#include "ata_pass_through.h"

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

}  // namespace linux_disk
