#pragma once
// What the layer asks of the kernel for one open disk: SCSI commands over
// SG_IO, whether it carries them to the disk at all, and the IDENTIFY data
// the kernel's ATA layer keeps for the device. On a running system each is
// an ioctl on the disk's descriptor (sg_io.h); the unit tests put in its
// place a stand-in that answers as a target would.

#include <cstdint>
#include <span>

#include "ata_commands.h"
#include "scsi_completion.h"

namespace linux_disk {

class DiskTransport {
 public:
  virtual ~DiskTransport() = default;
  // Sends one CDB. The data the target sends lands in dataIn (empty when
  // none is expected), its sense data in sense, which the completion's
  // sense then refers to.
  virtual ScsiCompletion Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                              std::span<std::uint8_t> sense) = 0;
  // Whether the block device takes SG_IO; no command reaches the device.
  virtual bool TakesScsiCommands() = 0;
  // The identify data libata read from the device when it found it, as the
  // driver keeps it (HDIO_GET_IDENTITY): no command reaches the device.
  // libata writes the model, firmware and serial fields over with their
  // text, so only the other words are the device's. False where the driver
  // keeps none.
  virtual bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) = 0;
};

}  // namespace linux_disk
