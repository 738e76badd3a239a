#include "sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "last_error.h"

namespace linux_disk {
namespace {

// Room for descriptor sense with an ATA Status Return descriptor, or fixed
// sense with its additional bytes.
constexpr std::size_t kSenseBufferSize = 32;

using SenseBuffer = std::array<std::uint8_t, kSenseBufferSize>;

// The one way a command goes to the disk: one SG_IO, and how it ended.
// The completion's sense refers to the caller's buffer.
ScsiCompletion SendCommand(int fd, std::span<std::uint8_t> cdb, std::span<std::uint8_t> dataIn, SenseBuffer& sense) {
  sg_io_hdr request = MakeSgRequest(cdb, dataIn, sense);
  if (ioctl(fd, SG_IO, &request) != 0) {
    ScsiCompletion failed;
    failed.systemError = WindowsErrorFromErrno(errno);
    return failed;
  }
  return {request.status, request.host_status, request.driver_status,
          std::span(sense).first(std::min<std::size_t>(request.sb_len_wr, sense.size())), request.resid};
}

PageOutcome RunInquiry(int fd, AtaInformationPage& page) {
  InquiryCdb cdb = BuildAtaInformationInquiry();
  SenseBuffer sense{};
  return DecodeInquiry(SendCommand(fd, cdb, page, sense));
}

PassThroughResult RunWithRetry(int fd, const AtaCommand& command, std::span<std::uint8_t> dataIn, CdbLength length) {
  PassThroughResult result = RunAtaPassThrough(fd, command, dataIn, length);
  if (result.outcome == PassThroughOutcome::UnitAttention) result = RunAtaPassThrough(fd, command, dataIn, length);
  return result;
}

}  // namespace

sg_io_hdr MakeSgRequest(std::span<std::uint8_t> cdb, std::span<std::uint8_t> dataIn, std::span<std::uint8_t> sense) {
  sg_io_hdr request{};
  request.interface_id = 'S';
  request.cmdp = cdb.data();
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

PassThroughResult RunAtaPassThrough(int fd, const AtaCommand& command, std::span<std::uint8_t> dataIn,
                                    CdbLength length) {
  Cdb16 cdb16 = BuildAtaPassThrough16(command);
  Cdb12 cdb12 = BuildAtaPassThrough12(command);
  const std::span<std::uint8_t> cdb = length == CdbLength::Sixteen ? std::span<std::uint8_t>(cdb16) : cdb12;
  SenseBuffer sense{};
  return DecodePassThrough(SendCommand(fd, cdb, dataIn, sense));
}

PassThroughResult ExecuteAtaCommand(int fd, const std::function<bool()>& twelveAllowed, const AtaCommand& command,
                                    std::span<std::uint8_t> dataIn) {
  const PassThroughResult result = RunWithRetry(fd, command, dataIn, CdbLength::Sixteen);
  if (result.outcome != PassThroughOutcome::NotSupported || !twelveAllowed()) return result;
  return RunWithRetry(fd, command, dataIn, CdbLength::Twelve);
}

PageOutcome ReadAtaInformationPage(int fd, AtaInformationPage& page) {
  const PageOutcome outcome = RunInquiry(fd, page);
  return outcome == PageOutcome::UnitAttention ? RunInquiry(fd, page) : outcome;
}

}  // namespace linux_disk
