#pragma once
// SCSI commands to an open block device through the kernel's SCSI generic
// interface (SG_IO), the only way the layer sends anything to a disk, and
// the two other ioctls it makes, which send the disk nothing.

#include <scsi/sg.h>

#include <cstdint>
#include <span>

#include "disk_transport.h"

namespace linux_disk {

// How long the kernel waits for one command before it aborts it and the
// call fails. IDENTIFY and SMART commands are answered in well under a
// second; the margin covers a disk that first has to spin up.
inline constexpr unsigned kPassThroughTimeoutMs = 15000;

// The SG_IO request for one command. The buffers must outlive the request.
sg_io_hdr MakeSgRequest(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                        std::span<std::uint8_t> sense);

class SgIoTransport final : public DiskTransport {
 public:
  explicit SgIoTransport(int fd) : fd_(fd) {}
  ScsiCompletion Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                      std::span<std::uint8_t> sense) override;
  // SG_GET_VERSION_NUM, which every block device that takes SG_IO answers.
  bool TakesScsiCommands() override;
  bool ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) override;

 private:
  int fd_;
};

}  // namespace linux_disk
