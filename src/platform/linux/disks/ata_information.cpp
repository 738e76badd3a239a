#include "ata_information.h"

namespace linux_disk {
namespace {

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kVitalProductData = 0x01;  // EVPD
constexpr std::uint8_t kAtaInformationPageCode = 0x89;
// PAGE LENGTH: the bytes after the first four.
constexpr std::uint16_t kAtaInformationPageLength = kAtaInformationPageSize - 4;

// Bytes of the page.
constexpr std::size_t kQualifierAndType = 0;
constexpr std::size_t kPageCode = 1;
constexpr std::size_t kCommandCode = 56;  // the command that read the identify data
constexpr std::size_t kIdentifyData = 60;

PageOutcome DecodeCheckCondition(std::span<const std::uint8_t> sense) {
  const std::optional<SenseSummary> summary = SummarizeSense(sense);
  if (!summary) return PageOutcome::Failed;
  if (summary->key == kSenseIllegalRequest) return PageOutcome::NotOffered;
  if (summary->key == kSenseUnitAttention) return PageOutcome::UnitAttention;
  return PageOutcome::Failed;
}

}  // namespace

bool IdentifySaysSmartSupported(std::span<const std::uint8_t, ata::kSectorSize> identify) {
  constexpr std::size_t kCommandSetWordOffset = 82 * 2;
  return (identify[kCommandSetWordOffset] & 0x01) != 0;
}

InquiryCdb BuildAtaInformationInquiry() {
  // SPC-4 6.6: the operation code, EVPD, the page code, the allocation
  // length (big-endian) and the control byte.
  return InquiryCdb{kInquiry,
                    kVitalProductData,
                    kAtaInformationPageCode,
                    static_cast<std::uint8_t>(kAtaInformationPageSize >> 8),
                    static_cast<std::uint8_t>(kAtaInformationPageSize & 0xFF),
                    0};
}

std::optional<AtaDeviceFacts> DecodeAtaInformation(std::span<const std::uint8_t, kAtaInformationPageSize> page) {
  // A qualifier other than 0 says no device is connected at this unit.
  if ((page[kQualifierAndType] >> 5) != 0 || page[kPageCode] != kAtaInformationPageCode) return std::nullopt;
  if (((page[2] << 8) | page[3]) != kAtaInformationPageLength) return std::nullopt;
  switch (page[kCommandCode]) {
    case ata::kIdentifyDevice:
      return AtaDeviceFacts{false, IdentifySaysSmartSupported(page.subspan<kIdentifyData, ata::kSectorSize>())};
    case ata::kIdentifyPacketDevice:
      return AtaDeviceFacts{true, false};
    default:
      // 00h: the SATL holds no identify data for the device.
      return std::nullopt;
  }
}

PageOutcome DecodeInquiry(const ScsiCompletion& completion) {
  switch (TransportOf(completion)) {
    case Transport::TimedOut:
      return PageOutcome::TimedOut;
    case Transport::Faulted:
      return PageOutcome::Failed;
    case Transport::Delivered:
      break;
  }
  if (completion.scsiStatus == kScsiCheckCondition) return DecodeCheckCondition(completion.sense);
  if (completion.scsiStatus != kScsiGood) return PageOutcome::Failed;
  return completion.residual == 0 ? PageOutcome::Read : PageOutcome::Failed;
}

}  // namespace linux_disk
