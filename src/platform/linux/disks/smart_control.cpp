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

// GETVERSIONINPARAMS.bIDEDeviceMap: the handle's one device, an ATA disk
// or a packet device, on the first channel as master.
constexpr std::uint8_t kAtaDeviceMap = 0x01;
constexpr std::uint8_t kPacketDeviceMap = 0x10;

ControlAnswer Fail(win32::DWORD error) { return {false, error, 0}; }
ControlAnswer Succeed(std::size_t bytes) { return {true, win32::ERROR_SUCCESS, static_cast<win32::DWORD>(bytes)}; }

win32::DWORD ErrorFor(const ScsiResult& scsi) {
  switch (scsi.end) {
    case ScsiEnd::NotTaken:
      return win32::ERROR_INVALID_FUNCTION;
    case ScsiEnd::TimedOut:
      return win32::ERROR_SEM_TIMEOUT;
    case ScsiEnd::SystemError:
      return IsLackOfRights(scsi.callErrno) ? win32::ERROR_ACCESS_DENIED : win32::ERROR_GEN_FAILURE;
    case ScsiEnd::Good:
    case ScsiEnd::CheckCondition:
    case ScsiEnd::Faulted:
      break;
  }
  return win32::ERROR_GEN_FAILURE;
}

win32::DWORD ErrorFor(const PassThroughResult& result) {
  if (RefusesPassThrough(result)) return win32::ERROR_INVALID_FUNCTION;
  if (result.ata == AtaEnd::DeviceError || result.scsi.IsUnitAttention()) return win32::ERROR_IO_DEVICE;
  return ErrorFor(result.scsi);
}

// Where no SCSI command gets through, no ATA PASS-THROUGH would either; a
// target that did not answer in time, or that this process may not ask, is
// not asked again.
bool EndsTheProbe(const ScsiResult& scsi) {
  return scsi.end == ScsiEnd::NotTaken || scsi.end == ScsiEnd::TimedOut ||
         (scsi.end == ScsiEnd::SystemError && IsLackOfRights(scsi.callErrno));
}

// SENDCMDOUTPARAMS up to its data; the reserved bytes stay zero.
void PutAnswerHeader(std::span<std::uint8_t> out, std::uint32_t dataSize, std::uint8_t ideError) {
  std::fill_n(out.begin(), win32::kAnswerHeaderSize, std::uint8_t{0});
  bytes::PutLittleEndian32(out, offsetof(win32::SENDCMDOUTPARAMS, cBufferSize), dataSize);
  constexpr std::size_t kStatus = offsetof(win32::SENDCMDOUTPARAMS, DriverStatus);
  out[kStatus + offsetof(win32::DRIVERSTATUS, bDriverError)] = win32::kSmartNoError;
  out[kStatus + offsetof(win32::DRIVERSTATUS, bIDEError)] = ideError;
}

AtaCommand IdentifyCommand(std::uint8_t command) {
  return AtaCommand{AtaTaskFile{.count = 1, .device = 0xA0, .command = command}, AtaProtocol::PioDataIn, false};
}

// The device as the version probe finds it, or the error the probe ends in.
struct ProbedDevice {
  std::optional<AtaDeviceFacts> facts;
  win32::DWORD error = win32::ERROR_SUCCESS;
};

// The device's own answer, where no ATA Information page tells.
ProbedDevice ProbeByIdentify(DiskCommands& disk) {
  Sector identify{};
  PassThroughResult result = disk.ExecuteAta(IdentifyCommand(ata::kIdentifyDevice), identify);
  if (result.ata == AtaEnd::Completed) return {AtaDeviceFacts{false, IdentifySaysSmartSupported(identify)}};
  if (result.ata != AtaEnd::DeviceError) return {std::nullopt, ErrorFor(result)};
  // A packet device aborts IDENTIFY DEVICE and answers its own identify.
  result = disk.ExecuteAta(IdentifyCommand(ata::kIdentifyPacketDevice), identify);
  if (result.ata == AtaEnd::Completed) return {AtaDeviceFacts{true, false}};
  return {std::nullopt, ErrorFor(result)};
}

ProbedDevice ProbeDevice(DiskCommands& disk) {
  // libata's own copy of the identify data, where it keeps one, answers
  // without a command even to its SCSI translation. The ATA Information page
  // libata builds from that copy calls every device an ATA one, and so does
  // this answer.
  if (Sector kept{}; disk.ReadKeptIdentify(kept)) return {AtaDeviceFacts{false, IdentifySaysSmartSupported(kept)}};
  AtaInformationPage page{};
  const ScsiResult inquiry = disk.ReadAtaInformation(page);
  if (inquiry.end == ScsiEnd::Good) {
    if (const std::optional<AtaDeviceFacts> facts = DecodeAtaInformation(page)) return {facts};
  }
  if (EndsTheProbe(inquiry)) return {std::nullopt, ErrorFor(inquiry)};
  return ProbeByIdentify(disk);
}

ControlAnswer AnswerGetVersion(std::span<std::uint8_t> out, DiskCommands& disk) {
  if (out.size() < win32::kVersionAnswerSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);
  const ProbedDevice probed = ProbeDevice(disk);
  if (!probed.facts) return Fail(probed.error);
  const bool packet = probed.facts->packetDevice;
  std::uint32_t capabilities = packet ? win32::kCapAtapiIdentify : win32::kCapAtaIdentify;
  if (probed.facts->smartSupported) capabilities |= win32::kCapSmart;

  std::fill_n(out.begin(), win32::kVersionAnswerSize, std::uint8_t{0});
  out[offsetof(win32::GETVERSIONINPARAMS, bVersion)] = 1;
  out[offsetof(win32::GETVERSIONINPARAMS, bRevision)] = 1;
  out[offsetof(win32::GETVERSIONINPARAMS, bIDEDeviceMap)] = packet ? kPacketDeviceMap : kAtaDeviceMap;
  bytes::PutLittleEndian32(out, offsetof(win32::GETVERSIONINPARAMS, fCapabilities), capabilities);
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
  const PassThroughResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::NonData, true}, {});
  if (result.ata != AtaEnd::Completed) return Fail(ErrorFor(result));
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
  const PassThroughResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::PioDataIn, false}, data);
  if (result.ata != AtaEnd::Completed) return Fail(ErrorFor(result));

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
