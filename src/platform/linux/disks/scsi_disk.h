#pragma once
// The commands of one open disk, sent over a transport: its ATA commands as
// ATA PASS-THROUGH in the form its access says, each sent once more after a
// unit attention, which a target reports once after a reset or a change;
// and for a disk behind libata, the identify data the driver keeps.

#include <atomic>

#include "ata_access.h"
#include "disk_commands.h"
#include "disk_transport.h"

namespace linux_disk {

// Until a disk's access is decided, a command goes as (16) first, and as
// (12) where the target refuses (16) and is an sd disk: the opcode A1h
// means BLANK to an optical drive, which sd never takes. The verdict on
// the form sent decides the access for the disk's later commands; a unit
// attention or a failure that tells nothing leaves it undecided.
class ScsiDisk final : public DiskCommands {
 public:
  ScsiDisk(DiskTransport& transport, std::atomic<AtaAccess>& access, DiskWay way);

  ScsiResult ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) override;
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override;
  bool TakesScsiCommands() override;

 private:
  ScsiResult Send(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form);
  ScsiResult SendOnce(const AtaCommand& command, std::span<std::uint8_t> dataIn, AtaAccess form);

  DiskTransport& transport_;
  std::atomic<AtaAccess>& access_;
  DiskWay way_;
};

}  // namespace linux_disk
