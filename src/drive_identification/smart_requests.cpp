/*
 * Builds the two SMART requests of a drive query and passes them to the driver: the enable
 * command, then the identify read, whose answer is decoded into the caller's record. Both go
 * through one block builder and differ in registers, announced data size and control code. No
 * state is kept between calls; QueryDrive sends the enable first and reads only when that
 * succeeded.
 */
#include "smart_requests.h"

#include <cstring>

#include "ata_commands.h"
#include "byte_order.h"
#include "identify_decoding.h"

namespace drive_identification {

// The block starts zeroed, so bytes that no field covers go out as zero. The drive number is
// narrowed to one byte, so it must be 0 to 255, which QueryDrive checks: 256 would become 0.
CommandBlock BuildCommandBlock(std::uint32_t bufferSize, const win32::IDEREGS& registers, std::int32_t drive) {
  CommandBlock block{};
  bytes::PutLittleEndian32(block, offsetof(win32::SENDCMDINPARAMS, cBufferSize), bufferSize);
  std::memcpy(block.data() + offsetof(win32::SENDCMDINPARAMS, irDriveRegs), &registers, sizeof(registers));
  block[offsetof(win32::SENDCMDINPARAMS, bDriveNumber)] = static_cast<std::uint8_t>(drive);
  return block;
}

// Outside the NT family bit 4 carries the drive number's lowest bit: drive 0 gives 0xA0, drive 1
// gives 0xB0, drive 2 gives 0xA0 again.
std::uint8_t DriveHeadValue(std::int32_t drive, bool ntFamily) {
  constexpr std::uint8_t kObsoleteBits = 0xA0;
  if (ntFamily) return kObsoleteBits;
  return static_cast<std::uint8_t>(kObsoleteBits | ((drive & 1) << 4));
}

CommandBlock BuildEnableBlock(std::int32_t drive, bool ntFamily) {
  const win32::IDEREGS registers{.bFeaturesReg = ata::kSmartEnableOperations,
                                 .bSectorCountReg = 1,
                                 .bSectorNumberReg = 1,
                                 .bCylLowReg = ata::kSmartSignatureLow,
                                 .bCylHighReg = ata::kSmartSignatureHigh,
                                 .bDriveHeadReg = DriveHeadValue(drive, ntFamily),
                                 .bCommandReg = ata::kSmart,
                                 .bReserved = 0};
  // Size 0, because the enable command transfers no sector data.
  return BuildCommandBlock(0, registers, drive);
}

CommandBlock BuildIdentifyBlock(std::uint8_t command, std::int32_t drive, bool ntFamily) {
  const win32::IDEREGS registers{.bFeaturesReg = 0,
                                 .bSectorCountReg = 1,
                                 .bSectorNumberReg = 1,
                                 .bCylLowReg = 0,
                                 .bCylHighReg = 0,
                                 .bDriveHeadReg = DriveHeadValue(drive, ntFamily),
                                 .bCommandReg = command,
                                 .bReserved = 0};
  // The size counts the sector alone; the answer buffer also has room for the driver's header
  // before it.
  return BuildCommandBlock(ata::kSectorSize, registers, drive);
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
  // A failed call returns before decoding, so the record stays untouched.
  if (win32::DeviceIoControl(device, win32::SMART_RCV_DRIVE_DATA, block.data(), block.size(), answer.data(),
                             answer.size(), &returned, nullptr) == 0) {
    return false;
  }
  DecodeIdentifyAnswer(answer, record);
  return true;
}

}  // namespace drive_identification
