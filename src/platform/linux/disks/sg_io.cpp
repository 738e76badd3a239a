#include "sg_io.h"

#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace linux_disk {

sg_io_hdr MakeSgRequest(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                        std::span<std::uint8_t> sense) {
  sg_io_hdr request{};
  request.interface_id = 'S';
  // The kernel only reads the CDB.
  request.cmdp = const_cast<unsigned char*>(cdb.data());
  // One byte wide, as mx_sb_len is: a span of 256 bytes would become 0.
  request.cmd_len = static_cast<unsigned char>(cdb.size());
  request.sbp = sense.data();
  request.mx_sb_len = static_cast<unsigned char>(sense.size());
  request.timeout = kPassThroughTimeoutMs;
  if (dataIn.empty()) {
    request.dxfer_direction = SG_DXFER_NONE;
  } else {
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.dxferp = dataIn.data();
    request.dxfer_len = static_cast<unsigned int>(dataIn.size());
  }
  return request;
}

ScsiCompletion SgIoTransport::Send(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                                   std::span<std::uint8_t> sense) {
  sg_io_hdr request = MakeSgRequest(cdb, dataIn, sense);
  // Zero means only that the request was processed; a target's refusal shows in the status fields
  // below.
  if (ioctl(fd_, SG_IO, &request) != 0) return ScsiCompletion{.callErrno = errno};
  // With 18 bytes written into a 32-byte buffer, the view covers 18; it points into the caller's
  // memory, so that must outlive the completion.
  return {request.status, request.host_status, request.driver_status,
          sense.first(std::min<std::size_t>(request.sb_len_wr, sense.size())), request.resid};
}

bool SgIoTransport::TakesScsiCommands() {
  int version = 0;
  return ioctl(fd_, SG_GET_VERSION_NUM, &version) == 0;
}

bool SgIoTransport::ReadKeptIdentify(std::span<std::uint8_t, ata::kSectorSize> identify) {
  return ioctl(fd_, HDIO_GET_IDENTITY, identify.data()) == 0;
}

}  // namespace linux_disk
