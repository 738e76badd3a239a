#pragma once
// The ATA register values of one command as the layer carries them from a
// SMART command block to the disk, and back.

#include <cstdint>

namespace linux_disk {

// The registers written to start a 28-bit ATA command.
struct AtaTaskFile {
  std::uint8_t features = 0;
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t command = 0;

  friend bool operator==(const AtaTaskFile&, const AtaTaskFile&) = default;
};

// The registers the device leaves behind when the command ends.
struct AtaResultRegisters {
  std::uint8_t error = 0;
  std::uint8_t count = 0;
  std::uint8_t lbaLow = 0;
  std::uint8_t lbaMid = 0;
  std::uint8_t lbaHigh = 0;
  std::uint8_t device = 0;
  std::uint8_t status = 0;

  friend bool operator==(const AtaResultRegisters&, const AtaResultRegisters&) = default;
};

// Bits of the ATA status register (ACS-3 6.2).
inline constexpr std::uint8_t kAtaStatusError = 0x01;
inline constexpr std::uint8_t kAtaStatusDeviceFault = 0x20;
inline constexpr std::uint8_t kAtaStatusBusy = 0x80;

// ATA commands and SMART subcommands the layer knows by name.
inline constexpr std::uint8_t kAtaIdentifyDeviceCommand = 0xEC;
inline constexpr std::uint8_t kAtaIdentifyPacketDeviceCommand = 0xA1;
inline constexpr std::uint8_t kAtaSmartCommand = 0xB0;
inline constexpr std::uint8_t kSmartReadData = 0xD0;
inline constexpr std::uint8_t kSmartReadThresholds = 0xD1;
inline constexpr std::uint8_t kSmartReadLog = 0xD5;
inline constexpr std::uint8_t kSmartEnableOperations = 0xD8;
inline constexpr std::uint8_t kSmartDisableOperations = 0xD9;
inline constexpr std::uint8_t kSmartReturnStatus = 0xDA;

// Every data transfer through this layer is one 512-byte sector.
inline constexpr std::uint32_t kAtaSectorSize = 512;

}  // namespace linux_disk
