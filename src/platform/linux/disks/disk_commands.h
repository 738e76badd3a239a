#pragma once
// What the SMART control codes ask of one open disk (smart_control), and
// what a SCSI disk answers over its transport (scsi_disk).

#include <cstdint>
#include <span>

#include "ata_commands.h"
#include "ata_pass_through.h"
#include "scsi_completion.h"

namespace linux_disk {

class DiskCommands {
 public:
  virtual ~DiskCommands() = default;
  // Sends one ATA command. dataIn is the sector a data-in command fills,
  // and empty for a non-data command.
  virtual ScsiResult ExecuteAta(const AtaCommand& command, std::span<std::uint8_t> dataIn) = 0;
  // The identify data the kernel's ATA layer keeps for the device; false
  // where it keeps none. Nothing is sent to the device.
  virtual bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) = 0;
  // Whether the kernel carries SCSI commands to the device at all. Nothing
  // is sent to the device.
  virtual bool TakesScsiCommands() = 0;
};

}  // namespace linux_disk
