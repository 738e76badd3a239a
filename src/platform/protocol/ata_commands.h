#pragma once
// The ATA commands and SMART subcommands the program knows by name (ACS-3),
// named here once for the chain that sends them and for the Linux layer that
// carries them to the disk.

#include <cstdint>

namespace ata {

// Command register values.
inline constexpr std::uint8_t kIdentifyDevice = 0xEC;        // ACS-3 7.12
inline constexpr std::uint8_t kIdentifyPacketDevice = 0xA1;  // ACS-3 7.13
inline constexpr std::uint8_t kSmart = 0xB0;                 // ACS-3 7.44

// SMART subcommands, in the features register of a SMART command.
inline constexpr std::uint8_t kSmartReadData = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholds = 0xD1;
inline constexpr std::uint8_t kSmartReadLog = 0xD5;
inline constexpr std::uint8_t kSmartEnableOperations = 0xD8;
inline constexpr std::uint8_t kSmartDisableOperations = 0xD9;
inline constexpr std::uint8_t kSmartReturnStatus = 0xDA;

// Every SMART command carries the signature C24Fh in the LBA mid and high
// (cylinder low and high) registers.
inline constexpr std::uint8_t kSmartSignatureLow = 0x4F;
inline constexpr std::uint8_t kSmartSignatureHigh = 0xC2;

// IDENTIFY DEVICE, IDENTIFY PACKET DEVICE and the SMART reads move one
// sector of this size.
inline constexpr std::uint32_t kSectorSize = 512;

}  // namespace ata
