#include "sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace linux_disk {
namespace {

// Room for descriptor sense with an ATA Status Return descriptor, or fixed
// sense with its additional bytes.
constexpr std::size_t kSenseBufferSize = 32;

PageOutcome PageOutcomeFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOTTY:
    case EINVAL:
    case ENOSYS:
      return PageOutcome::NoScsi;
    case EPERM:
    case EACCES:
      return PageOutcome::AccessDenied;
    case ETIMEDOUT:
      return PageOutcome::TimedOut;
    default:
      return PageOutcome::Failed;
  }
}

PageOutcome RunInquiry(int fd, AtaInformationPage& page) {
  InquiryCdb cdb = BuildAtaInformationInquiry();
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr request = MakeSgRequest(cdb, page, sense);
  if (ioctl(fd, SG_IO, &request) != 0) return PageOutcomeFromErrno(errno);
  return DecodeInquiry({request.status, request.host_status, request.driver_status,
                        std::span(sense).first(std::min<std::size_t>(request.sb_len_wr, sense.size())), request.resid});
}

PassThroughOutcome OutcomeFromErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOTTY:
    case EINVAL:
    case ENOSYS:
      // The block device has no SG_IO (NVMe, virtio, ...) or not for this CDB.
      return PassThroughOutcome::NotSupported;
    case EPERM:
    case EACCES:
      return PassThroughOutcome::AccessDenied;
    case ETIMEDOUT:
      return PassThroughOutcome::TimedOut;
    default:
      return PassThroughOutcome::Failed;
  }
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
  std::array<std::uint8_t, kSenseBufferSize> sense{};
  sg_io_hdr request = MakeSgRequest(cdb, dataIn, sense);
  if (ioctl(fd, SG_IO, &request) != 0) return {OutcomeFromErrno(errno), std::nullopt};

  const ScsiCompletion completion{request.status, request.host_status, request.driver_status,
                                  std::span(sense).first(std::min<std::size_t>(request.sb_len_wr, sense.size())),
                                  request.resid};
  return DecodePassThrough(completion);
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
