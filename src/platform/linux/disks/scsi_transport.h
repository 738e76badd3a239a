#pragma once
// The one way a SCSI command goes to an open disk: over SG_IO on a running
// system (sg_io.h), and in the unit tests through a stand-in that answers
// as a target would, so that what the layer does with each answer is
// tested without a disk.

#include <cstdint>
#include <span>

#include "scsi_completion.h"

namespace linux_disk {

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  // Sends one CDB. The data the target sends lands in dataIn (empty when
  // none is expected), its sense data in sense, which the completion's
  // sense then refers to.
  virtual ScsiCompletion Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                              std::span<std::uint8_t> sense) = 0;
};

}  // namespace linux_disk
