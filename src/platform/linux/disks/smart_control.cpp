#include "smart_control.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ata_command_whitelist.h"
#include "last_error.h"

namespace linux_disk {
namespace {

using Sector = std::array<std::uint8_t, kAtaSectorSize>;

// The DEV bit of the device register. A handle names one device, so which
// of a cable's two it is is the host's business, not the caller's.
constexpr std::uint8_t kDeviceSelectBit = 0x10;

// GETVERSIONINPARAMS.bIDEDeviceMap: the handle's one device, an ATA disk
// or a packet device, on the first channel as master.
constexpr std::uint8_t kAtaDeviceMap = 0x01;
constexpr std::uint8_t kPacketDeviceMap = 0x10;

ControlAnswer Fail(win32::DWORD error) { return {false, error, 0}; }
ControlAnswer Succeed(std::size_t bytes) { return {true, win32::ERROR_SUCCESS, static_cast<win32::DWORD>(bytes)}; }

win32::DWORD ErrorFor(PassThroughOutcome outcome) {
  switch (outcome) {
    case PassThroughOutcome::Completed:
      return win32::ERROR_SUCCESS;
    case PassThroughOutcome::NotSupported:
      return win32::ERROR_INVALID_FUNCTION;
    case PassThroughOutcome::TimedOut:
      return win32::ERROR_SEM_TIMEOUT;
    case PassThroughOutcome::AccessDenied:
      return win32::ERROR_ACCESS_DENIED;
    case PassThroughOutcome::DeviceError:
    case PassThroughOutcome::UnitAttention:
      return win32::ERROR_IO_DEVICE;
    case PassThroughOutcome::Failed:
      break;
  }
  return win32::ERROR_GEN_FAILURE;
}

void PutU32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// SENDCMDOUTPARAMS: cBufferSize, then DRIVERSTATUS (bDriverError, bIDEError,
// two reserved bytes, two reserved DWORDs).
void PutAnswerHeader(std::span<std::uint8_t> out, std::uint32_t dataSize, std::uint8_t ideError) {
  std::fill_n(out.begin(), kOutParamsHeaderSize, std::uint8_t{0});
  PutU32(out, 0, dataSize);
  out[4] = kSmartNoError;
  out[5] = ideError;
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
  PassThroughResult result = disk.ExecuteAta(IdentifyCommand(kAtaIdentifyDeviceCommand), identify);
  if (result.outcome == PassThroughOutcome::Completed) {
    return {AtaDeviceFacts{false, IdentifySaysSmartSupported(identify)}};
  }
  if (result.outcome != PassThroughOutcome::DeviceError) return {std::nullopt, ErrorFor(result.outcome)};
  // A packet device aborts IDENTIFY DEVICE and answers its own identify.
  result = disk.ExecuteAta(IdentifyCommand(kAtaIdentifyPacketDeviceCommand), identify);
  if (result.outcome == PassThroughOutcome::Completed) return {AtaDeviceFacts{true, false}};
  return {std::nullopt, ErrorFor(result.outcome)};
}

ProbedDevice ProbeDevice(DiskCommands& disk) {
  AtaInformationPage page{};
  switch (disk.ReadAtaInformation(page)) {
    case PageOutcome::Read:
      if (const std::optional<AtaDeviceFacts> facts = DecodeAtaInformation(page)) return {facts};
      break;
    // Where no SCSI command gets through, no ATA PASS-THROUGH would either;
    // a target that did not answer in time is not asked again.
    case PageOutcome::NoScsi:
      return {std::nullopt, win32::ERROR_INVALID_FUNCTION};
    case PageOutcome::TimedOut:
      return {std::nullopt, win32::ERROR_SEM_TIMEOUT};
    case PageOutcome::AccessDenied:
      return {std::nullopt, win32::ERROR_ACCESS_DENIED};
    case PageOutcome::NotOffered:
    case PageOutcome::UnitAttention:
    case PageOutcome::Failed:
      break;
  }
  return ProbeByIdentify(disk);
}

ControlAnswer AnswerGetVersion(std::span<std::uint8_t> out, DiskCommands& disk) {
  if (out.size() < kVersionAnswerSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);
  const ProbedDevice probed = ProbeDevice(disk);
  if (!probed.facts) return Fail(probed.error);
  const bool packet = probed.facts->packetDevice;
  std::uint32_t capabilities = packet ? kCapAtapiIdentify : kCapAtaIdentify;
  if (probed.facts->smartSupported) capabilities |= kCapSmart;

  // bVersion, bRevision, bReserved, bIDEDeviceMap, fCapabilities, dwReserved[4].
  std::fill_n(out.begin(), kVersionAnswerSize, std::uint8_t{0});
  out[0] = 1;
  out[1] = 1;
  out[3] = packet ? kPacketDeviceMap : kAtaDeviceMap;
  PutU32(out, 4, capabilities);
  return Succeed(kVersionAnswerSize);
}

std::optional<AtaTaskFile> ReadCommandBlock(std::span<const std::uint8_t> in) {
  if (in.size() < kCommandBlockSize) return std::nullopt;
  return RegistersFromCommandBlock(in.first<kCommandBlockSize>());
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
  const std::size_t dataSize = returnsRegisters ? kIdeRegistersSize : 0;
  if (out.size() < kOutParamsHeaderSize + dataSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);

  // Every non-data command asks for its registers back, so that its ATA
  // status can be checked.
  const PassThroughResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::NonData, true}, {});
  if (result.outcome != PassThroughOutcome::Completed) return Fail(ErrorFor(result.outcome));
  if (returnsRegisters && !result.registers) return Fail(win32::ERROR_NOT_SUPPORTED);

  const AtaResultRegisters r = result.registers.value_or(AtaResultRegisters{});
  PutAnswerHeader(out, static_cast<std::uint32_t>(dataSize), r.error);
  if (returnsRegisters) {
    // IDEREGS as the device left them, the status in bCommandReg.
    const std::array<std::uint8_t, kIdeRegistersSize> ideRegs{r.error,   r.count,  r.lbaLow, r.lbaMid,
                                                              r.lbaHigh, r.device, r.status, 0};
    std::copy(ideRegs.begin(), ideRegs.end(), out.begin() + kOutParamsHeaderSize);
  }
  return Succeed(kOutParamsHeaderSize + dataSize);
}

ControlAnswer AnswerReceiveDriveData(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                     DiskCommands& disk) {
  std::optional<AtaTaskFile> registers = ReadCommandBlock(in);
  if (!registers) return Fail(win32::ERROR_INVALID_PARAMETER);
  if (ClassifyAtaCommand(*registers) != AllowedCommand::DataIn) return Fail(win32::ERROR_NOT_SUPPORTED);
  if (out.size() < kOutParamsHeaderSize + kAtaSectorSize) return Fail(win32::ERROR_INSUFFICIENT_BUFFER);

  // The transfer is one sector, and the count register says so.
  registers->count = 1;
  Sector data{};
  const PassThroughResult result = disk.ExecuteAta(AtaCommand{*registers, AtaProtocol::PioDataIn, false}, data);
  if (result.outcome != PassThroughOutcome::Completed) return Fail(ErrorFor(result.outcome));

  const std::uint8_t ideError = result.registers ? result.registers->error : 0;
  PutAnswerHeader(out, kAtaSectorSize, ideError);
  std::copy(data.begin(), data.end(), out.begin() + kOutParamsHeaderSize);
  return Succeed(kOutParamsHeaderSize + kAtaSectorSize);
}

}  // namespace

AtaTaskFile RegistersFromCommandBlock(std::span<const std::uint8_t, kCommandBlockSize> block) {
  // Bytes 4-10: IDEREGS from bFeaturesReg to bCommandReg.
  return AtaTaskFile{block[4], block[5], block[6],
                     block[7], block[8], static_cast<std::uint8_t>(block[9] & ~kDeviceSelectBit),
                     block[10]};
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
