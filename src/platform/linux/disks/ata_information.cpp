#include "ata_information.h"

#include "byte_order.h"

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
constexpr std::size_t kPageLength = 2;    // bytes 2-3
constexpr std::size_t kCommandCode = 56;  // the command that read the identify data
constexpr std::size_t kIdentifyData = 60;

}  // namespace

bool IdentifySaysSmartSupported(std::span<const std::uint8_t, ata::kSectorSize> identify) {
  constexpr std::size_t kCommandSetWordOffset = 82 * 2;
  return (identify[kCommandSetWordOffset] & 0x01) != 0;
}

// SPC-4 6.6, INQUIRY.
InquiryCdb BuildAtaInformationInquiry() {
  InquiryCdb cdb{};
  cdb[0] = kInquiry;                 // OPERATION CODE
  cdb[1] = kVitalProductData;        // EVPD
  cdb[2] = kAtaInformationPageCode;  // PAGE CODE
  // Bytes 3-4: ALLOCATION LENGTH.
  bytes::PutBigEndian16(cdb, 3, static_cast<std::uint16_t>(kAtaInformationPageSize));
  cdb[5] = 0;  // CONTROL
  return cdb;
}

std::optional<AtaDeviceFacts> DecodeAtaInformation(std::span<const std::uint8_t, kAtaInformationPageSize> page) {
  // A qualifier other than 0 says no device is connected at this unit.
  if ((page[kQualifierAndType] >> 5) != 0 || page[kPageCode] != kAtaInformationPageCode) return std::nullopt;
  if (bytes::GetBigEndian16(page, kPageLength) != kAtaInformationPageLength) return std::nullopt;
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

}  // namespace linux_disk
