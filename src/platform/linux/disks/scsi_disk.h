#pragma once
// The commands of one open disk, sent over a transport: its ATA commands as
// ATA PASS-THROUGH in the form its access says, and the INQUIRY for its ATA
// Information page, each sent once more after a unit attention, which a
// target reports once after a reset or a change; and for a disk behind
// libata, the identify data the driver keeps.

#include <atomic>
#include <functional>

#include "ata_access.h"
#include "disk_transport.h"
#include "smart_control.h"

namespace linux_disk {

// Until a disk's access is decided, a command goes as (16) first; as (12)
// where the target does not take (16) and twelveAllowed says the target may
// be sent it (its opcode, A1h, means BLANK to an optical drive; asked only
// then, since finding out costs a sysfs read). The answer that shows which
// form the target takes decides the access for the disk's later commands;
// one that refuses both, or (16) where (12) may not go, decides that none
// is sent. An answer that tells nothing of the form (no answer in time, a
// transport fault, a unit attention) leaves it undecided.
class ScsiDisk final : public DiskCommands {
 public:
  // behindLibata: the disk sits under a libata port (IsBehindLibata).
  ScsiDisk(DiskTransport& transport, std::atomic<AtaAccess>& access, bool behindLibata,
           std::function<bool()> twelveAllowed);

  PassThroughResult ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) override;
  ScsiResult ReadAtaInformation(AtaInformationPage& page) override;
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override;

 private:
  PassThroughResult Send(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form);
  PassThroughResult SendOnce(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form);
  ScsiResult InquireOnce(AtaInformationPage& page);

  DiskTransport& transport_;
  std::atomic<AtaAccess>& access_;
  bool behindLibata_;
  std::function<bool()> twelveAllowed_;
};

}  // namespace linux_disk
