#include "smart_requests.h"

#include "identify_decoding.h"

namespace {

// The IDEREGS register values of one request (bytes 4-11 of the block).
struct AtaRegisters {
  std::uint8_t features;
  std::uint8_t sectorCount;
  std::uint8_t sectorNumber;
  std::uint8_t cylinderLow;
  std::uint8_t cylinderHigh;
  std::uint8_t driveHead;
  std::uint8_t command;
};

// SENDCMDINPARAMS of the Windows disk driver's SMART interface; every byte not
// named here is reserved and stays zero.
CommandBlock BuildBlock(std::uint32_t bufferSize, const AtaRegisters& regs, std::int32_t drive) {
  CommandBlock block{};
  block[0] = static_cast<std::uint8_t>(bufferSize);  // cBufferSize, little-endian
  block[1] = static_cast<std::uint8_t>(bufferSize >> 8);
  block[2] = static_cast<std::uint8_t>(bufferSize >> 16);
  block[3] = static_cast<std::uint8_t>(bufferSize >> 24);
  block[4] = regs.features;      // bFeaturesReg
  block[5] = regs.sectorCount;   // bSectorCountReg
  block[6] = regs.sectorNumber;  // bSectorNumberReg
  block[7] = regs.cylinderLow;   // bCylLowReg
  block[8] = regs.cylinderHigh;  // bCylHighReg
  block[9] = regs.driveHead;     // bDriveHeadReg
  block[10] = regs.command;      // bCommandReg
  // block[11]: reserved register byte
  block[12] = static_cast<std::uint8_t>(drive);  // bDriveNumber
  return block;
}

// ATA SMART command (ACS-3 7.44): SMART ENABLE OPERATIONS with the LBA
// signature 0xC24F in the cylinder registers.
constexpr std::uint8_t kAtaSmart = 0xB0;
constexpr std::uint8_t kSmartEnableOperations = 0xD8;
constexpr std::uint8_t kSmartSignatureLow = 0x4F;
constexpr std::uint8_t kSmartSignatureHigh = 0xC2;

}  // namespace

std::uint8_t DriveHeadValue(std::int32_t drive, bool ntFamily) {
  constexpr std::uint8_t kObsoleteBits = 0xA0;
  if (ntFamily) return kObsoleteBits;
  return static_cast<std::uint8_t>(kObsoleteBits | ((drive & 1) << 4));
}

CommandBlock BuildEnableBlock(std::int32_t drive, bool ntFamily) {
  const AtaRegisters regs{kSmartEnableOperations,          1,        1, kSmartSignatureLow, kSmartSignatureHigh,
                          DriveHeadValue(drive, ntFamily), kAtaSmart};
  return BuildBlock(0, regs, drive);
}

CommandBlock BuildIdentifyBlock(std::uint8_t command, std::int32_t drive, bool ntFamily) {
  const AtaRegisters regs{0, 1, 1, 0, 0, DriveHeadValue(drive, ntFamily), command};
  return BuildBlock(kIdentifyDataSize, regs, drive);
}

bool SendSmartEnable(win32::HANDLE device, std::int32_t drive, bool ntFamily) {
  CommandBlock block = BuildEnableBlock(drive, ntFamily);
  EnableAnswer answer{};
  win32::DWORD returned = 0;
  return win32::DeviceIoControl(device, win32::SMART_SEND_DRIVE_COMMAND, block.data(), block.size(), answer.data(),
                                answer.size(), &returned, nullptr) != 0;
}

bool ReadIdentifyData(win32::HANDLE device, std::uint8_t command, std::int32_t drive, bool ntFamily,
                      DriveRecord& record) {
  CommandBlock block = BuildIdentifyBlock(command, drive, ntFamily);
  // Zeroed so that a driver that fills less than the whole answer leaves no
  // stale bytes behind for the decoder.
  IdentifyAnswer answer{};
  win32::DWORD returned = 0;
  if (win32::DeviceIoControl(device, win32::SMART_RCV_DRIVE_DATA, block.data(), block.size(), answer.data(),
                             answer.size(), &returned, nullptr) == 0) {
    return false;
  }
  DecodeIdentifyAnswer(answer, record);
  return true;
}
