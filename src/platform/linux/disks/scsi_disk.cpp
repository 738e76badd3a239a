#include "scsi_disk.h"

#include <array>

namespace linux_disk {
namespace {

// Room for descriptor sense with an ATA Status Return descriptor, or fixed
// sense with its additional bytes.
using SenseBuffer = std::array<std::uint8_t, 32>;

// What a disk whose access is none answers: as its refusal did.
const ScsiResult kIllegalRequest{.verdict = ScsiVerdict::IllegalRequest};

}  // namespace

ScsiDisk::ScsiDisk(DiskTransport& transport, std::atomic<AtaAccess>& access, DiskWay way)
    : transport_(transport), access_(access), way_(way) {}

ScsiResult ScsiDisk::ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) {
  switch (const AtaAccess decided = access_.load()) {
    case AtaAccess::None:
      return kIllegalRequest;
    case AtaAccess::PassThrough16:
    case AtaAccess::PassThrough12:
      return Send(command, dataIn, decided);
    case AtaAccess::Undecided:
      break;
  }
  const ScsiResult sixteen = Send(command, dataIn, AtaAccess::PassThrough16);
  switch (sixteen.verdict) {
    case ScsiVerdict::Taken:
      access_.store(AtaAccess::PassThrough16);
      return sixteen;
    case ScsiVerdict::IllegalRequest:
      break;
    case ScsiVerdict::UnitAttention:
    case ScsiVerdict::Failed:
      return sixteen;
  }
  if (!way_.sdDisk) {
    access_.store(AtaAccess::None);
    return sixteen;
  }
  const ScsiResult twelve = Send(command, dataIn, AtaAccess::PassThrough12);
  switch (twelve.verdict) {
    case ScsiVerdict::Taken:
      access_.store(AtaAccess::PassThrough12);
      break;
    case ScsiVerdict::IllegalRequest:
      access_.store(AtaAccess::None);
      break;
    case ScsiVerdict::UnitAttention:
    case ScsiVerdict::Failed:
      break;
  }
  return twelve;
}

// No other driver keeps identify data to give; asking one would only cost a
// call.
bool ScsiDisk::ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) {
  return way_.behindLibata && transport_.ReadKeptIdentify(identify);
}

// sd takes SG_IO for every disk of its own; another block device is asked.
bool ScsiDisk::TakesScsiCommands() { return way_.sdDisk || transport_.TakesScsiCommands(); }

ScsiResult ScsiDisk::Send(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form) {
  const ScsiResult result = SendOnce(command, dataIn, form);
  return result.verdict == ScsiVerdict::UnitAttention ? SendOnce(command, dataIn, form) : result;
}

ScsiResult ScsiDisk::SendOnce(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form) {
  SenseBuffer sense{};
  if (form == AtaAccess::PassThrough12) {
    const Cdb12 cdb = BuildAtaPassThrough12(command);
    return ReadCompletion(transport_.Send(cdb, dataIn, sense));
  }
  const Cdb16 cdb = BuildAtaPassThrough16(command);
  return ReadCompletion(transport_.Send(cdb, dataIn, sense));
}

}  // namespace linux_disk
