#include "smart_control.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>

#include "ata_command_whitelist.h"
#include "byte_order.h"
#include "last_error.h"

namespace linux_disk {
namespace {

using Sector = std::array<std::uint8_t, ata::kSectorSize>;

// The DEV bit of the device register. A handle names one device, so which
// of a cable's two it is is the host's business, not the caller's.
constexpr std::uint8_t kDeviceSelectBit = 0x10;

// GETVERSIONINPARAMS.bIDEDeviceMap: the handle's one device, taken to be an
// ATA disk, on the first channel as master.
constexpr std::uint8_t kAtaDeviceMap = 0x01;

ControlAnswer Fail(win32::DWORD error, int systemError = 0) { return {false, error, 0, systemError}; }
ControlAnswer Succeed(std::size_t bytes) { return {true, win32::ERROR_SUCCESS, static_cast<win32::DWORD>(bytes), 0}; }

// A command that did not complete, as the Windows driver fails the call.
ControlAnswer FailCommand(const ScsiResult& result) {
  switch (result.verdict) {
    case ScsiVerdict::IllegalRequest:
      return Fail(win32::ERROR_INVALID_FUNCTION);
    case ScsiVerdict::UnitAttention:
      return Fail(win32::ERROR_IO_DEVICE);
    case ScsiVerdict::Failed:
      return Fail(WindowsErrorFromErrno(result.error), result.error);
    case ScsiVerdict::Taken:
      break;
  }
  return Fail(result.ata == AtaEnd::DeviceError ? win32::ERROR_IO_DEVICE : win32::ERROR_GEN_FAILURE);
}

bool Completed(const ScsiResult& result) {
  return result.verdict == ScsiVerdict::Taken && result.ata == AtaEnd::Completed;
}

// SENDCMDOUTPARAMS up to its data; the reserved bytes stay zero.
void PutAnswerHeader(std::span<std::uint8_t> out, std::uint32_t dataSize, std::uint8_t ideError) {
  std::fill_n(out.begin(), win32::kAnswerHeaderSize, std::uint8_t{0});
  bytes::PutLittleEndian32(out, offsetof(win32::SENDCMDOUTPARAMS, cBufferSize), dataSize);
  constexpr std::size_t kStatus = offsetof(win32::SENDCMDOUTPARAMS, DriverStatus);
  out[kStatus + offsetof(win32::DRIVERSTATUS, bDriverError)] = win32::kSmartNoError;
  out[kStatus + offsetof(win32::DRIVERSTATUS, bIDEError)] = ideError;
}

// IDENTIFY DEVICE data, word 82 bit 0: the SMART feature set is supported.
bool IdentifySaysSmartSupported(std::span<const std::uint8_t, ata::kSectorSize> identify) {
  constexpr std::size_t kCommandSetWordOffset = 82 * 2;
  return (identify[kCommandSetWordOffset] & 0x01) != 0;
}

// The driver's capabilities for the device, without a command to it: what
// libata's identify data says, else what the layer carries over SCSI; none
// for a device the kernel sends no SCSI command to.
std::optional<std::uint32_t> ProbeCapabilities(DiskCommands& disk) {
  if (Sector kept{}; disk.ReadKeptIdentify(kept)) {
    return win32::kCapAtaIdentify | (IdentifySaysSmartSupported(kept) ? win32::kCapSmart : 0);
  }
  if (disk.TakesScsiCommands()) return win32::kCapAtaIdentify | win32::kCapSmart;
  return std::nullopt;
}

// Fails, as the Windows driver does for a disk that speaks no ATA, where
// the kernel sends the device no SCSI command (NVMe, virtio).
ControlAnswer AnswerGetVersion(std::span<std::uint8_t> out, DiskCommands& disk) {
  if (out.size() < win32::kVersionAnswerSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);
  const std::optional<std::uint32_t> capabilities = ProbeCapabilities(disk);
  if (!capabilities) return Fail(win32::ERROR_INVALID_FUNCTION);

  std::fill_n(out.begin(), win32::kVersionAnswerSize, std::uint8_t{0});
  out[offsetof(win32::GETVERSIONINPARAMS, bVersion)] = 1;
  out[offsetof(win32::GETVERSIONINPARAMS, bRevision)] = 1;
  out[offsetof(win32::GETVERSIONINPARAMS, bIDEDeviceMap)] = kAtaDeviceMap;
  bytes::PutLittleEndian32(out, offsetof(win32::GETVERSIONINPARAMS, fCapabilities), *capabilities);
  return Succeed(win32::kVersionAnswerSize);
}

std::optional<AtaTaskFile> ReadCommandBlock(std::span<const std::uint8_t> in) {
  if (in.size() < win32::kCommandBlockSize) return std::nullopt;
  return RegistersFromCommandBlock(in.first<win32::kCommandBlockSize>());
}

ControlAnswer AnswerSendDriveCommand(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     DiskCommands& disk) {
  const std::optional<AtaTaskFile> registers = ReadCommandBlock(in);
  if (!registers) return Fail(win32::ERROR_INVALID_PARAMETER);
  const AllowedCommand allowed = ClassifyAtaCommand(*registers);
  if (allowed != AllowedCommand::NonData && allowed != AllowedCommand::NonDataReturningRegisters) {
    return Fail(win32::ERROR_NOT_SUPPORTED);
  }
  const bool returnsRegisters = allowed == AllowedCommand::NonDataReturningRegisters;
  const std::size_t dataSize = returnsRegisters ? win32::kIdeRegistersSize : 0;
  if (out.size() < win32::kAnswerHeaderSize + dataSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);

  // Every non-data command asks for its registers back, so that its ATA
  // status can be checked.
  const ScsiResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::NonData, true}, {});
  if (!Completed(result)) return FailCommand(result);
  if (returnsRegisters && !result.registers) return Fail(win32::ERROR_NOT_SUPPORTED);

  const AtaResultRegisters r = result.registers.value_or(AtaResultRegisters{});
  PutAnswerHeader(out, static_cast<std::uint32_t>(dataSize), r.error);
  if (returnsRegisters) {
    // IDEREGS as the device left them, the status in bCommandReg.
    const win32::IDEREGS ideRegs{.bFeaturesReg = r.error,
                                 .bSectorCountReg = r.count,
                                 .bSectorNumberReg = r.lbaLow,
                                 .bCylLowReg = r.lbaMid,
                                 .bCylHighReg = r.lbaHigh,
                                 .bDriveHeadReg = r.device,
                                 .bCommandReg = r.status,
                                 .bReserved = 0};
    std::memcpy(out.data() + win32::kAnswerHeaderSize, &ideRegs, sizeof(ideRegs));
  }
  return Succeed(win32::kAnswerHeaderSize + dataSize);
}

ControlAnswer AnswerReceiveDriveData(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     DiskCommands& disk) {
  std::optional<AtaTaskFile> registers = ReadCommandBlock(in);
  if (!registers) return Fail(win32::ERROR_INVALID_PARAMETER);
  if (ClassifyAtaCommand(*registers) != AllowedCommand::DataIn) return Fail(win32::ERROR_NOT_SUPPORTED);
  if (out.size() < win32::kAnswerHeaderSize + ata::kSectorSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);

  // The transfer is one sector, and the count register says so.
  registers->count = 1;
  Sector data{};
  const ScsiResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::PioDataIn, false}, data);
  if (!Completed(result)) return FailCommand(result);

  const std::uint8_t ideError = result.registers ? result.registers->error : 0;
  PutAnswerHeader(out, ata::kSectorSize, ideError);
  std::copy(data.begin(), data.end(), out.begin() + win32::kAnswerHeaderSize);
  return Succeed(win32::kAnswerHeaderSize + ata::kSectorSize);
}

}  // namespace

AtaTaskFile RegistersFromCommandBlock(std::span<const std::uint8_t, win32::kCommandBlockSize> block) {
  win32::IDEREGS r{};
  std::memcpy(&r, block.data() + offsetof(win32::SENDCMDINPARAMS, irDriveRegs), sizeof(r));
  return AtaTaskFile{.features = r.bFeaturesReg,
                     .count = r.bSectorCountReg,
                     .lbaLow = r.bSectorNumberReg,
                     .lbaMid = r.bCylLowReg,
                     .lbaHigh = r.bCylHighReg,
                     .device = static_cast<std::uint8_t>(r.bDriveHeadReg & ~kDeviceSelectBit),
                     .command = r.bCommandReg};
}

ControlAnswer AnswerSmartControl(win32::DWORD code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                 DiskCommands& disk) {
  switch (code) {
    case win32::SMART_GET_VERSION:
      return AnswerGetVersion(out, disk);
    case win32::SMART_SEND_DRIVE_COMMAND:
      return AnswerSendDriveCommand(in, out, disk);
    case win32::SMART_RCV_DRIVE_DATA:
      return AnswerReceiveDriveData(in, out, disk);
    default:
      return Fail(win32::ERROR_INVALID_FUNCTION);
  }
}

}  // namespace linux_disk
