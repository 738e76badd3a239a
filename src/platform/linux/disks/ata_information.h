#pragma once
// The ATA Information VPD page (SAT-4 12.4.2, page 89h): what a SCSI / ATA
// Translation layer knows of the ATA device behind it, its IDENTIFY DEVICE
// or IDENTIFY PACKET DEVICE data among it. libata answers the INQUIRY for it
// from the IDENTIFY data it read when it found the device, so the disk
// receives no command; a target that is no SATL (a SCSI disk, most USB
// bridges) does not offer the page.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "ata_registers.h"

namespace linux_disk {

// The whole page: 60 bytes of header, then the 512 bytes of identify data.
inline constexpr std::size_t kAtaInformationPageSize = 572;
using AtaInformationPage = std::array<std::uint8_t, kAtaInformationPageSize>;

using InquiryCdb = std::array<std::uint8_t, 6>;

// INQUIRY with EVPD for page 89h, asking for the whole page.
InquiryCdb BuildAtaInformationInquiry();

// IDENTIFY DEVICE data, word 82 bit 0: the SMART feature set is supported.
bool IdentifySaysSmartSupported(std::span<const std::uint8_t, ata::kSectorSize> identify);

// What the page tells of the device.
struct AtaDeviceFacts {
  bool packetDevice = false;    // ATAPI: the page carries IDENTIFY PACKET DEVICE data
  bool smartSupported = false;  // IDENTIFY DEVICE word 82 bit 0; never set for a packet device

  friend bool operator==(const AtaDeviceFacts&, const AtaDeviceFacts&) = default;
};

// None when the bytes are not an ATA Information page with identify data in
// it (another page, a device the qualifier says is not there, no identify
// data).
std::optional<AtaDeviceFacts> DecodeAtaInformation(std::span<const std::uint8_t, kAtaInformationPageSize> page);

}  // namespace linux_disk
