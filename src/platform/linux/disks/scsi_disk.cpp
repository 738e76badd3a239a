#include "scsi_disk.h"

#include <array>
#include <utility>

namespace linux_disk {
namespace {

// Room for descriptor sense with an ATA Status Return descriptor, or fixed
// sense with its additional bytes.
using SenseBuffer = std::array<std::uint8_t, 32>;

// What a disk whose access is none answers: as its refusal did.
const PassThroughResult kNotTaken{ScsiResult{ScsiEnd::NotTaken}};

// The target answered the command as ATA PASS-THROUGH of the form it was
// sent in: with GOOD, or with sense data that is no unit attention.
bool TookTheForm(const PassThroughResult& result) {
  if (result.scsi.end == ScsiEnd::Good) return true;
  return result.scsi.end == ScsiEnd::CheckCondition && result.scsi.sense && !result.scsi.IsUnitAttention();
}

}  // namespace

ScsiDisk::ScsiDisk(DiskTransport& transport, std::atomic<AtaAccess>& access, bool behindLibata,
                   std::function<bool()> twelveAllowed)
    : transport_(transport), access_(access), behindLibata_(behindLibata), twelveAllowed_(std::move(twelveAllowed)) {}

PassThroughResult ScsiDisk::ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) {
  const AtaAccess decided = access_.load();
  if (decided == AtaAccess::None) return kNotTaken;
  if (decided != AtaAccess::Undecided) return Send(command, dataIn, decided);

  const PassThroughResult sixteen = Send(command, dataIn, AtaAccess::Sixteen);
  if (!RefusesPassThrough(sixteen)) {
    if (TookTheForm(sixteen)) access_.store(AtaAccess::Sixteen);
    return sixteen;
  }
  if (!twelveAllowed_()) {
    access_.store(AtaAccess::None);
    return sixteen;
  }
  const PassThroughResult twelve = Send(command, dataIn, AtaAccess::Twelve);
  if (RefusesPassThrough(twelve)) {
    access_.store(AtaAccess::None);
  } else if (TookTheForm(twelve)) {
    access_.store(AtaAccess::Twelve);
  }
  return twelve;
}

ScsiResult ScsiDisk::ReadAtaInformation(AtaInformationPage& page) {
  const ScsiResult result = InquireOnce(page);
  return result.IsUnitAttention() ? InquireOnce(page) : result;
}

// No other driver keeps identify data to give; asking one would only cost a
// call.
bool ScsiDisk::ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) {
  return behindLibata_ && transport_.ReadKeptIdentify(identify);
}

PassThroughResult ScsiDisk::Send(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form) {
  const PassThroughResult result = SendOnce(command, dataIn, form);
  return result.scsi.IsUnitAttention() ? SendOnce(command, dataIn, form) : result;
}

PassThroughResult ScsiDisk::SendOnce(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form) {
  SenseBuffer sense{};
  if (form == AtaAccess::Twelve) {
    const Cdb12 cdb = BuildAtaPassThrough12(command);
    return DecodePassThrough(transport_.Send(cdb, dataIn, sense));
  }
  const Cdb16 cdb = BuildAtaPassThrough16(command);
  return DecodePassThrough(transport_.Send(cdb, dataIn, sense));
}

ScsiResult ScsiDisk::InquireOnce(AtaInformationPage& page) {
  const InquiryCdb cdb = BuildAtaInformationInquiry();
  SenseBuffer sense{};
  return ReadCompletion(transport_.Send(cdb, page, sense));
}

}  // namespace linux_disk
